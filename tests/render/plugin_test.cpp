// The plugin the tool finds and loads: its version, the one copy loaded of
// several, and its presets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool.h"

namespace fs = std::filesystem;
using rendertest::CsvRow;
using rendertest::Env;
using rendertest::lines;
using rendertest::readCsv;
using rendertest::Result;
using rendertest::unset;
using rendertest::Workspace;

// Runs --version three times, changing only where the tool searches: the workspace's own setting,
// a relative path, and a folder that does not exist. The first two must name the same bundle, and
// the third must still succeed.
TEST(RenderPlugin, VersionNamesTheToolAndThePluginItFinds) {
    Workspace w;
    const Result r = w.run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The macros are joined to the text around them at compile time, so they must be string
    // literals. The newline right after the version makes a longer one, with a suffix say, fail.
    EXPECT_NE(r.out.find("vortalix-render " VORTALIX_VERSION "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plugin " VORTALIX_URI ", version "), std::string::npos) << r.out;
    // The match runs across the line end, so the bundle line has to follow the plugin line
    // directly.
    EXPECT_NE(r.out.find(" (LV2 minor.micro)\nbundle "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos) << r.out;
    // A relative search path, as a user types it, finds the same bundle.
    const std::string relative = fs::relative(VORTALIX_LV2_DIR).string();
    // fs::relative starts from this process's current directory, so the path only resolves if the
    // tool runs in that directory too.
    const Result near = w.run({"--version"}, {{"LV2_PATH", relative}});
    EXPECT_EQ(near.status, 0) << relative << ": " << near.err;
    // The relative path must come back in its absolute form.
    EXPECT_NE(near.out.find("bundle " VORTALIX_LV2_DIR "/vortalix.lv2/"), std::string::npos)
        << near.out;
    // The tool's version stands without the plugin, with where it looked.
    const Result missing = w.run({"--version"}, {{"LV2_PATH", "/nonexistent/lv2"}});
    EXPECT_EQ(missing.status, 0) << missing.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    // What follows the search path is left open.
    EXPECT_EQ(missing.out.rfind("vortalix-render " VORTALIX_VERSION "\nplugin " VORTALIX_URI
                                " not found in the LV2 search path /nonexistent/lv2",
                                0),
              0u)
        << missing.out;
}

TEST(RenderPlugin, OneCopyOfThePluginIsLoadedAndAnyOtherIsNamedInOneLine) {
    Workspace w;
    const fs::path built = fs::path(VORTALIX_LV2_DIR) / "vortalix.lv2";
    // Returns the folder that holds the bundle, not the bundle itself, because that is what an
    // LV2_PATH entry names. The folder is made first, as fs::copy does not create missing parents.
    auto copy = [&](const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy(built, folder / "vortalix.lv2", fs::copy_options::recursive);
        return folder.string();
    };
    const std::string first = copy(w.aux() / "first");
    const std::string second = copy(w.aux() / "second");
    fs::create_directories(w.aux() / "linked");
    // A relative target would be resolved from inside linked/, so this relies on the workspace
    // path being absolute.
    fs::create_directory_symlink(first + "/vortalix.lv2", w.aux() / "linked" / "vortalix.lv2");
    const std::string home = (w.aux() / "home").string();
    copy(home + "/.lv2");
    // An installed tool: a copy of the program in a bin/ with the bundle in
    // the lib/lv2 beside it, no build tree around it.
    const fs::path prefix = w.aux() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(RENDER_TOOL, prefix / "bin" / "vortalix-render");
    const std::string beside = copy(prefix / "lib" / "lv2");

    const std::string using_ = "vortalix-render: warning: using the plugin in ";
    // Each case pairs a program and an environment with the bundle it must pick. The notice is
    // compared as a prefix, so the last one can stop at "ignoring " and leave the order of the
    // copies after it open; ignored then has to turn up somewhere in the text.
    const struct {
        const char* name;
        std::string tool;
        Env env;
        std::string bundle;  // the one --version names
        std::string notice;  // the start of standard error
        std::string ignored;
    } cases[] = {
        {"two copies on LV2_PATH",
         RENDER_TOOL,
         {{"LV2_PATH", first + ":" + second}},
         first + "/vortalix.lv2/",
         using_ + first +
             "/vortalix.lv2/, the first in the LV2 search path; ignoring the copy in " + second +
             "/vortalix.lv2/\n",
         second},
        {"a link to the copy in use",
         RENDER_TOOL,
         {{"LV2_PATH", first + ":" + w.aux().string() + "/linked"}},
         first + "/vortalix.lv2/",
         "",
         ""},
        {"the build tree's tool, a copy in ~/.lv2",
         RENDER_TOOL,
         {{"LV2_PATH", unset}, {"HOME", home}},
         built.string() + "/",
         "",
         ""},
        // Other copies this machine may hold are named in the same line.
        {"an installed tool, a copy in ~/.lv2",
         (prefix / "bin" / "vortalix-render").string(),
         {{"LV2_PATH", unset}, {"HOME", home}},
         home + "/.lv2/vortalix.lv2/",
         using_ + home + "/.lv2/vortalix.lv2/, the first in the LV2 search path; ignoring ",
         beside + "/vortalix.lv2/"},
    };
    for (const auto& c : cases) {
        // Set on every pass, since the last case runs the installed copy instead of the build
        // tree's tool.
        w.useTool(c.tool);
        const Result r = w.run({"--version"}, c.env);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        // The newlines on both sides make this a whole-line match, so a longer path containing the
        // expected one does not pass.
        EXPECT_NE(r.out.find("\nbundle " + c.bundle + "\n"), std::string::npos) << c.name << "\n"
                                                                                << r.out;
        EXPECT_EQ(r.err.rfind(c.notice, 0), 0u) << c.name << "\n" << r.err;
        // The notice also decides the line count: none when it is empty, otherwise exactly one,
        // however many copies are ignored.
        EXPECT_EQ(lines(r.err).size(), c.notice.empty() ? 0u : 1u) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.ignored), std::string::npos) << c.name << "\n" << r.err;
        // Matters where one line is allowed, as the count alone would accept this word inside it.
        EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST(RenderPlugin, PresetAppliesBeforeActivationByLabelOrUri) {
    Workspace w;
    for (const std::string& preset :
         {std::string("Stop at angle"), std::string(VORTALIX_URI "#parked")}) {
        SCOPED_TRACE(preset);
        const fs::path csv = w.out() / "parked.csv";
        // Stop selected at activation with the preset's stop mode: parked at
        // its angles from the first frame.
        const Result r =
            w.run({"--preset", preset, "--set", "speed=0", "--seconds", "0.1", "--csv", csv});
        // Both passes write the same CSV path. Stopping here on failure keeps the second pass from
        // reading the rows of the first.
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<CsvRow> rows = readCsv(csv);
        // front() on an empty vector is undefined, so the test must end here rather than carry on.
        ASSERT_FALSE(rows.empty());
        // A full turn spans 10 on the angle outputs: 90 / 360 x 10 = 2.5 for the horn and 180 /
        // 360 x 10 = 5 for the drum. Both values are exact in a float, so plain equality holds.
        EXPECT_EQ(rows.front().angle[0], 2.5f);
        EXPECT_EQ(rows.front().angle[1], 5.0f);
        // The summary gives the preset's label even when it was chosen by URI, and lists the speed
        // from --set together with the preset's own values.
        EXPECT_NE(r.out.find("settings: preset Stop at angle; speed=0 stopMode=1 hornStopAngle=90 "
                             "drumStopAngle=180"),
                  std::string::npos)
            << r.out;
    }
}
