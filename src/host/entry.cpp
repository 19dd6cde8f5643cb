// The module's one exported entry point and its descriptor. This file is
// built once per module: VORTALIX_MODULE_URI, set by the build, names the
// plugin the module implements (the CV plugin or its audio-output twin),
// and everything the descriptor points to is shared.
#include "binding.h"
#include "identity.h"

namespace vortalix {
namespace {

const LV2_Descriptor descriptor = {
    VORTALIX_MODULE_URI, lv2::instantiate, lv2::connectPort,   lv2::activate, lv2::run,
    lv2::deactivate,     lv2::cleanup,     lv2::extensionData,
};

}  // namespace
}  // namespace vortalix

// Discovery class: the only symbol the library exports.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &vortalix::descriptor : nullptr;
}
