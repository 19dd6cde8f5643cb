// The guide's scenarios, each rendered from its script alone, against the
// summaries the guide shows.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>

#include "tool.h"

namespace fs = std::filesystem;
using rendertest::Result;
using rendertest::slurp;
using rendertest::Workspace;

namespace {

// The summary with the bundle folder it names left out: the guide's are
// rendered from a checkout.
std::string withoutBundle(const std::string& summary) {
    return std::regex_replace(summary, std::regex(", from [^\n]*/vortalix\\.lv2/\n"), ", from\n");
}

}  // namespace

TEST(RenderScenarios, EveryScenarioOfTheGuideRendersWhatTheGuideShowsFromItsScriptAlone) {
    Workspace w;
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(fs::path(DOCS_DIR) / "scenarios")) {
        const std::string name = e.path().stem();
        const Result r = w.run({"--script", e.path()});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_EQ(withoutBundle(r.out),
                  withoutBundle(slurp(fs::path(DOCS_DIR) / "guide" / (name + ".txt"))))
            << name;
        ++count;
    }
    EXPECT_GE(count, 8u);
}
