// The host calls of the LV2 binding, shared by the descriptors of both
// modules: the CV plugin and its audio-output twin run the same code.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

namespace vortalix::lv2 {

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features);
void connectPort(LV2_Handle h, std::uint32_t port, void* data);
void activate(LV2_Handle h);
void run(LV2_Handle h, std::uint32_t frames);
void deactivate(LV2_Handle h);
void cleanup(LV2_Handle h);
const void* extensionData(const char* uri);

}  // namespace vortalix::lv2
