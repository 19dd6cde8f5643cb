// What the tool reads from its command line and scripts: every bad input
// refused with its reason before anything is written, the same events
// however they are given, and the warnings it passes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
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
using rendertest::Streams;
using rendertest::Workspace;

// One command line the tool must refuse. The loop in the test below puts a CSV output in front of
// args, runs the tool with env, and compares the exit status and the error text with the rest. A
// new case is one more entry of this type, and name is what a failure prints to tell the cases
// apart.
struct BadInput {
    const char* name;
    std::vector<std::string> args;
    // Environment entries for this run. They are empty except where the plugin itself must not be
    // found, which is done by pointing LV2_PATH at a directory that does not exist.
    Env env;
    // 2 stands for bad input and 3 for a plugin that cannot be found, so a case also pins down
    // which kind of failure is reported.
    int status;
    // Fragments that must each occur somewhere in the error text. Their order and what stands
    // between them are not checked, so wording around them may change without touching the case.
    std::vector<std::string> message;
};

TEST(RenderArguments, BadInputIsRefusedWithItsReasonAndWritesNothing) {
    Workspace w;
    const std::string badSymbol = w.file("symbol.txt", "2 speed=2\n# a comment\n3 speeed=1\n");
    const std::string badTime = w.file("time.txt", "0 speed=2  # trailing comment\n-1 speed=0\n");
    const std::string noValue = w.file("novalue.txt", "\n4\n");
    // This path is only named and no file is made there, which gives the system's "No such file"
    // as the expected reason.
    const std::string missing = (w.aux() / "missing.txt").string();
    // The value holds a control byte, a terminal escape sequence and a byte that is not valid
    // UTF-8. The error must quote it in escaped form, and the character check in the loop would
    // catch a raw escape byte reaching the terminal.
    const std::string binary = w.file("binary.txt", "1 speed=\x01\x1b[2J\xff\n");
    const std::string keyword = w.file("keyword.txt", "setle 4\n1 speed=2\n");
    const std::string noTime = w.file("notime.txt", "1 speed=2\nspeed=0\n");
    const std::string lengths = w.file("lengths.txt", "seconds 3\n1 speed=2\nseconds 4\n");
    // What an editor shows as "2 speed=2", and files joined with their marks.
    const std::string nbsp = w.file("nbsp.txt", "1 speed=2\n2\xc2\xa0 speed=0\n");
    // Here the no-break space is the only thing between time and control, so the line is one word.
    // In the file before it an ordinary space follows as well, so the line still splits and the
    // time alone is at fault. The two cases expect different messages.
    const std::string nbspJoined = w.file("nbspjoined.txt", "1\xc2\xa0speed=2\n");
    const std::string bom = w.file("bom.txt",
                                   "1 speed=2\n2 speed=0\n\xef\xbb\xbf"
                                   "3 speed=1\n");
    // Each case should have one thing wrong, so that the expected reason is the one reached. The
    // WAV size case shows the care needed: 86400 s at the default 48000 Hz would already be
    // refused for its CSV, so --csv-every 48000 cuts that to one row a second, 86400 rows, and
    // leaves the WAV as the obstacle.
    const BadInput cases[] = {
        {"unknown symbol",
         {"--set", "hornFst=7"},
         {},
         2,
         {"unknown control 'hornFst' (did you mean hornFast?)", "speed, hornSlow, hornFast",
          "rampCurve"}},
        {"value not a number",
         {"--set", "hornFast=fast"},
         {},
         2,
         {"'fast'", "hornFast", "not a number"}},
        {"value NaN", {"--at", "1", "speed=nan"}, {}, 2, {"'nan'", "not a number"}},
        {"no value", {"--at", "2", "speed"}, {}, 2, {"--at 2", "symbol=value"}},
        {"negative time", {"--at", "-0.5", "speed=2"}, {}, 2, {"-0.5", "negative"}},
        {"time not a number", {"--at", "nan", "speed=2"}, {}, 2, {"'nan'", "not a number"}},
        {"time with unit", {"--at", "2s", "speed=2"}, {}, 2, {"'2s'", "not a number"}},
        // Decimal numbers only: strtod's other spellings are refused.
        {"time in hex", {"--at", "0x10", "speed=2"}, {}, 2, {"'0x10'", "not a number"}},
        {"value in hex", {"--set", "hornFast=0x7"}, {}, 2, {"'0x7'", "not a number"}},
        {"time infinite", {"--at", "infinity", "speed=2"}, {}, 2, {"'infinity'", "not a number"}},
        {"value infinite", {"--set", "hornFast=-inf"}, {}, 2, {"'-inf'", "not a number"}},
        {"exponent without digits", {"--set", "hornFast=7e"}, {}, 2, {"'7e'", "not a number"}},
        {"point alone", {"--at", ".", "speed=2"}, {}, 2, {"'.'", "not a number"}},
        // The assignments of --at run to the next option, so a word without
        // '=' is one of them.
        {"--at list with a word that is no assignment",
         {"--at", "1", "speed=2", "stopMode", "--seconds", "2"},
         {},
         2,
         {"--at 1", "symbol=value", "'stopMode'"}},
        {"standard input read twice",
         {"--script", "-", "--script", "-"},
         {},
         2,
         {"--script - is given twice"}},
        {"rate too low", {"--rate", "999"}, {}, 2, {"--rate 999", "1000 to 768000"}},
        {"rate too high", {"--rate", "800000"}, {}, 2, {"--rate 800000", "1000 to 768000"}},
        {"block zero", {"--block", "0"}, {}, 2, {"--block 0", "1 to 65536"}},
        {"block too large", {"--block", "65537"}, {}, 2, {"--block 65537", "1 to 65536"}},
        {"block fractional", {"--block", "2.5"}, {}, 2, {"--block 2.5", "whole number"}},
        {"length zero", {"--seconds", "0"}, {}, 2, {"--seconds 0"}},
        {"script missing",
         {"--script", missing},
         {},
         2,
         {"cannot read script", "missing.txt", "No such file"}},
        {"script bad symbol",
         {"--script", badSymbol},
         {},
         2,
         {"symbol.txt line 3", "unknown control 'speeed' (did you mean speed?)"}},
        {"script bad time", {"--script", badTime}, {}, 2, {"time.txt line 2", "negative"}},
        {"script time only", {"--script", noValue}, {}, 2, {"novalue.txt line 2", "symbol=value"}},
        {"unknown option", {"--frobnicate"}, {}, 2, {"unknown option '--frobnicate'"}},
        {"option without value", {"--rate"}, {}, 2, {"--rate needs a sample rate"}},
        {"--at without its pair", {"--at", "1"}, {}, 2, {"--at needs TIME and SYMBOL=VALUE"}},
        {"script bytes shown escaped",
         {"--script", binary},
         {},
         2,
         {R"(\x01\x1b[2J\xff)", "not a number"}},
        {"fractional rate for a WAV",
         {"--rate", "44100.5", "--wav", (w.out() / "a.wav").string()},
         {},
         2,
         {"--rate 44100.5", "whole number of hertz"}},
        {"picture format unknown",
         {"--plot", (w.out() / "a.jpg").string()},
         {},
         2,
         {"a.jpg", ".png or .svg"}},
        {"picture to standard output", {"--plot", "-"}, {}, 2, {"--plot", ".png or .svg"}},
        {"WAV values unknown",
         {"--wav-values", "loud"},
         {},
         2,
         {"--wav-values loud", "bipolar, turns or raw"}},
        {"CSV row step zero", {"--csv-every", "0"}, {}, 2, {"--csv-every 0", "whole number"}},
        {"CSV too large", {"--seconds", "86400"}, {}, 2, {"GB", "--csv-every", "--large-csv"}},
        {"WAV too large",
         {"--seconds", "86400", "--csv-every", "48000", "--wav", (w.out() / "a.wav").string()},
         {},
         2,
         {"4 GB a WAV file holds"}},
        {"unknown preset",
         {"--preset", "Loud"},
         {},
         2,
         // Named in the order of their labels, whatever order lilv gives.
         {"no such preset",
          "its presets are 'Default', 'Quick tremolo', 'Slow swell', 'Stop at angle'"}},
        {"one file twice",
         {"--wav", (w.out() / "out.csv").string()},
         {},
         2,
         {"same file", "out.csv"}},
        // An option that takes one value takes it once: the first would be
        // dropped without a word. "--csv out.csv" comes before every case.
        {"--plot given twice",
         {"--plot", (w.out() / "a.png").string(), "--plot", (w.out() / "b.png").string()},
         {},
         2,
         {"--plot is given twice", "a.png', then '", "b.png'"}},
        {"--csv given twice", {"--csv=-"}, {}, 2, {"--csv is given twice", "then '-'"}},
        {"--wav given twice",
         {"--wav", (w.out() / "a.wav").string(), "--wav", (w.out() / "b.wav").string()},
         {},
         2,
         {"--wav is given twice"}},
        {"--rate given twice",
         {"--rate", "48000", "--rate=44100"},
         {},
         2,
         {"--rate is given twice ('48000', then '44100'); it takes one value"}},
        {"--seconds given twice, the same",
         {"--seconds", "1", "--seconds", "1"},
         {},
         2,
         {"--seconds is given twice"}},
        {"value joined to a flag",
         {"--large-csv=yes"},
         {},
         2,
         {"--large-csv takes no value, got '--large-csv=yes'"}},
        {"value joined, checked as any other", {"--block=0"}, {}, 2, {"--block 0", "1 to 65536"}},
        {"value joined, empty", {"--seconds="}, {}, 2, {"--seconds needs a length"}},
        // The nearest valid name.
        {"option cut short",
         {"--sec", "5"},
         {},
         2,
         {"unknown option '--sec'; did you mean --seconds? (see --help)"}},
        {"option misspelt", {"--wav-value", "raw"}, {}, 2, {"did you mean --wav-values?"}},
        {"option of several", {"--se", "5"}, {}, 2, {"did you mean --set, --seconds or --settle?"}},
        {"option with one dash", {"-seconds", "5"}, {}, 2, {"did you mean --seconds?"}},
        {"assignment where an option belongs",
         {"--seconds", "1", "speed=2"},
         {},
         2,
         {"'speed=2' is not an option", "--set speed=2", "--at TIME speed=2"}},
        {"control in another case",
         {"--at", "1", "hornfast=7"},
         {},
         2,
         {"--at 1: unknown control 'hornfast' (did you mean hornFast?)"}},
        {"preset in another case",
         {"--preset", "stop at angle"},
         {},
         2,
         {"no such preset", "(did you mean 'Stop at angle'?)"}},
        {"WAV values misspelt", {"--wav-values", "turn"}, {}, 2, {"(did you mean turns?)"}},
        {"script keyword misspelt",
         {"--script", keyword},
         {},
         2,
         {"keyword.txt line 1: unknown keyword 'setle'; did you mean settle?"}},
        {"script event without its time",
         {"--script", noTime},
         {},
         2,
         {"notime.txt line 2: 'speed=0' has no time", "'TIME speed=0'", "'set speed=0'"}},
        {"script length given twice",
         {"--script", lengths},
         {},
         2,
         {"lengths.txt line 3: seconds is given twice (first at ", "lengths.txt line 1)"}},
        // What the eye cannot tell apart.
        {"no-break space in a script",
         {"--script", nbsp},
         {},
         2,
         {"nbsp.txt line 2: event time", "(it holds U+00A0 no-break space)"}},
        {"no-break space joining a time to its control",
         {"--script", nbspJoined},
         {},
         2,
         {"nbspjoined.txt line 1: '1\xc2\xa0speed=2' is not a time followed by a control",
          "(it holds U+00A0 no-break space)"}},
        {"byte-order mark inside a script",
         {"--script", bom},
         {},
         2,
         {"bom.txt line 3: event time", "(it holds U+FEFF byte-order mark)"}},
        {"minus sign",
         {"--set",
          "hornFast=\xe2\x88\x92"
          "7"},
         {},
         2,
         {"for hornFast is not a number (it holds U+2212 minus sign)"}},
        {"decimal comma in a value",
         {"--set", "hornFast=4,5"},
         {},
         2,
         {"value '4,5' for hornFast is not a number (the decimal point is '.': 4.5)"}},
        {"decimal comma in an option",
         {"--seconds", "4,5"},
         {},
         2,
         {"--seconds 4,5: not a number (the decimal point is '.': 4.5)"}},
        {"plugin not found",
         {},
         {{"LV2_PATH", "/nonexistent/lv2"}},
         3,
         {"/plugins/vortalix not found", "/nonexistent/lv2"}},
    };
    for (const BadInput& c : cases) {
        // Every run names a CSV file, so a tool that opened its outputs before checking its input
        // would leave one behind. Cases about a repeated --csv or a shared file rely on this pair
        // being there and give only the second half themselves.
        std::vector<std::string> args{"--csv", (w.out() / "out.csv").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = w.run(args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& m : c.message)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
        // The cast matters where char is signed: messages may quote UTF-8 text, such as the
        // no-break space, whose bytes would be negative and fail the comparison. Newline is the
        // one control character let through below 0x20.
        for (char ch : r.err)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << c.name;
        // The workspace is shared and nothing is removed between cases, so a file left by one case
        // also fails those after it. The first name reported is the one to look at.
        EXPECT_TRUE(w.outFiles().empty()) << c.name;
    }
}

TEST(RenderArguments, OutOfRangeValueIsPassedOnWithAWarningOfTheClamp) {
    Workspace w;
    const fs::path csv = w.out() / "clamp.csv";
    const Result r =
        w.run({"--set", "speed=2", "--set", "hornFast=1e300", "--seconds", "0.1", "--csv", csv});
    // The checks below read the CSV, so a failed run has to end the test here.
    ASSERT_EQ(r.status, 0) << r.err;
    // The value as typed, not what a float makes of it (inf).
    EXPECT_NE(r.err.find("hornFast=1e300 is above its maximum 16; the plugin will clamp it to 16"),
              std::string::npos)
        << r.err;
    // Activated at fast: the horn turns at the clamped 16 Hz from the start.
    const std::vector<CsvRow> rows = readCsv(csv);
    // 0.1 s at the default 48000 Hz gives 4800 frames with a row for each. This must be an ASSERT,
    // since row 2400 is indexed next.
    ASSERT_EQ(rows.size(), 4800u);
    // Row 2400 is 50 ms into the render. A horn still speeding up from a lower speed would show
    // less than 16 there.
    EXPECT_NEAR(rows[2400].hz[0], 16.0, 1e-4);
    // No drum control is set in this run, so 5.7 comes from the plugin's defaults and has to
    // follow them if they change.
    EXPECT_NEAR(rows[2400].hz[1], 5.7, 1e-4);
}

TEST(RenderArguments, EventsReadTheSameHoweverTheyAreGiven) {
    Workspace w;
    // This local vector hides the helper function lines() for the rest of the test. The trailing
    // comment on the second event must leave no trace in the output, since the variants given as
    // options have no such comment.
    const std::vector<std::string> lines{
        "1 speed=2", "3 speed=0 stopMode=1 drumStopAngle=45  # park", "4.5 hornStopAngle=90"};
    std::string lf;
    std::string windows = "\xef\xbb\xbf";  // as an editor on Windows saves it
    // Both texts are built from the same events, so they differ in the leading mark and the line
    // ends and in nothing else. If the carriage return were not dropped, the first event's value
    // would read as "2\r".
    for (const std::string& l : lines) {
        lf += l + "\n";
        windows += l + "\r\n";
    }
    const std::string plain = w.file("plain.txt", lf);
    const std::string marked = w.file("windows.txt", windows);
    // Six seconds reach past the last event at 4.5 s, so all three events fall within the render.
    const Result reference = w.run({"--seconds", "6", "--script", plain});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // Comparing runs with each other would also succeed if every one of them lost its events. This
    // shows that the reference holds them, with the three assignments made at 3 s together on one
    // line.
    ASSERT_NE(reference.out.find("3.000 s  speed=0 stopMode=1 drumStopAngle=45\n"),
              std::string::npos)
        << reference.out;

    // A descriptor and its duplicates share one file offset, so after one variant has read the
    // script through it, another would find the end of the file. A further variant on standard
    // input needs its own open.
    const int in = open(plain.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    // The --rate 48000 placed among the events equals the default, so it ends the list of
    // assignments before it without changing the render.
    const struct {
        const char* name;
        std::vector<std::string> args;
        Streams streams;
    } variants[] = {
        {"byte-order mark and CRLF", {"--script", marked}, {}},
        {"standard input", {"--script", "-"}, {in, -1}},
        {"--at with several assignments, an option between",
         {"--at", "1", "speed=2", "--at", "3", "speed=0", "stopMode=1", "drumStopAngle=45",
          "--rate", "48000", "--at", "4.5", "hornStopAngle=90"},
         {}},
        {"values joined to their options",
         {"--at=1", "speed=2", "--at=3", "speed=0", "stopMode=1", "drumStopAngle=45",
          "--rate=48000", "--at=4.5", "hornStopAngle=90"},
         {}},
    };
    for (const auto& v : variants) {
        std::vector<std::string> args{"--seconds", "6"};
        args.insert(args.end(), v.args.begin(), v.args.end());
        const Result r = w.run(args, {}, v.streams);
        EXPECT_EQ(r.status, 0) << v.name << "\n" << r.err;
        // The whole of standard output is compared, so it must not tell where the events came
        // from, be it a file name, standard input or an option.
        EXPECT_EQ(r.out, reference.out) << v.name;
    }
    close(in);
}

TEST(RenderArguments, EveryErrorOfAScriptIsToldInLineOrderUpToABound) {
    Workspace w;
    // Errors seen in a line alone and unknown controls, which only the
    // plugin's ports tell, mixed.
    std::string text = "1 speed=2\n2 sped=0\n3,5 speed=1\nsttle 4\n5 hornFast=x\n";
    for (int i = 0; i < 30; ++i) text += "6 nosuch=1\n";
    const std::string script = w.file("errors.txt", text);
    // The misspelt control on the command line comes before the script, yet its error is expected
    // after the script's, among those that are only counted.
    const Result r = w.run({"--set", "drumFst=3", "--script", script});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> told = lines(r.err);
    // Twenty errors are told in full and the last line counts the rest. The checks below index up
    // to 20, so a shorter list must stop here.
    ASSERT_EQ(told.size(), 21u) << r.err;
    const std::string prefix = "vortalix-render: " + script;
    // rfind with position 0 tests for a prefix, which leaves the end of the list of controls open.
    // The list comes with the first unknown control and is not repeated: the 'nosuch' lines below
    // are compared whole and have none.
    EXPECT_EQ(told[0].rfind(prefix + " line 2: unknown control 'sped' (did you mean speed?); the "
                                     "controls are: speed, hornSlow",
                            0),
              0u)
        << told[0];
    EXPECT_EQ(told[1], prefix +
                           " line 3: event time '3,5' is not a number (the decimal point "
                           "is '.': 3.5)");
    EXPECT_EQ(told[2], prefix + " line 4: unknown keyword 'sttle'; did you mean settle?");
    EXPECT_EQ(told[3], prefix + " line 5: value 'x' for hornFast is not a number");
    for (std::size_t i = 4; i < 20; ++i)
        EXPECT_EQ(told[i],
                  prefix + " line " + std::to_string(i + 2) + ": unknown control 'nosuch'");
    // 35 in all: the 30 lines of 'nosuch' and the command line's drumFst.
    EXPECT_EQ(told[20], "vortalix-render: and 15 more errors");

    // Without a plugin the errors the lines show alone are still told, as
    // the bad input they are.
    const Result alone = w.run({"--script", script}, {{"LV2_PATH", "/nonexistent/lv2"}});
    // Bad input outranks the missing plugin here: the status is 2, although a run whose input is
    // good gives 3 for the same LV2_PATH.
    EXPECT_EQ(alone.status, 2) << alone.err;
    const std::vector<std::string> syntax = lines(alone.err);
    ASSERT_EQ(syntax.size(), 3u) << alone.err;
    EXPECT_NE(syntax[0].find(" line 3: "), std::string::npos) << alone.err;
    EXPECT_NE(syntax[2].find(" line 5: "), std::string::npos) << alone.err;
}

TEST(RenderArguments, AWarningRepeatedForManyEventsIsToldOnceWithACount) {
    Workspace w;
    // This event lies inside the 1 s render, so it earns the warning of the clamp and not the one
    // for events past the end. With --set hornFast=50 there are two clamp warnings to merge,
    // though their values differ.
    std::string text = "0.5 hornFast=99\n";
    for (int i = 0; i < 5000; ++i) text += std::to_string(i + 2) + " speed=2\n";
    const std::string script = w.file("many.txt", text);
    const Result r = w.run({"--seconds", "1", "--set", "hornFast=50", "--script", script});
    ASSERT_EQ(r.status, 0) << r.err;
    // The error text is compared whole, so one further warning of any kind fails the test. Each
    // merged warning quotes its first event in full and names the place of its last.
    EXPECT_EQ(r.err,
              "vortalix-render: warning: --set: hornFast=50 is above its maximum 16; the plugin "
              "will clamp it to 16 (and 1 more like it, the last at " +
                  script +
                  " line 1)\n"
                  "vortalix-render: warning: " +
                  script +
                  " line 2: at or after the end of the 1.000 s render; not applied (and 4999 "
                  "more like it, the last at " +
                  script + " line 5001)\n");
}

TEST(RenderArguments, AScriptSetsValuesAndALengthAsTheOptionsDoAndTheCommandLineOverridesThem) {
    Workspace w;
    // The script holds one of each kind of line: a set line without a time, a length and a timed
    // event.
    const std::string script =
        w.file("own.txt", "set speed=2 hornFast=7   # fast from the start\nsettle 2\n1 speed=0\n");
    // Each case pairs a run that uses the script with the options that must amount to the same. In
    // the second, --set stands before --script and still wins, so precedence does not depend on
    // the order of the arguments. In the third, the expected options hold no --settle at all: the
    // length from the command line replaces the script's and does not clash with it.
    const struct {
        const char* name;
        std::vector<std::string> withScript;
        std::vector<std::string> asOptions;
    } cases[] = {
        {"the script alone",
         {"--script", script},
         {"--set", "speed=2", "--set", "hornFast=7", "--settle", "2", "--at", "1", "speed=0"}},
        {"--set after the script's set",
         {"--set", "hornFast=8", "--script", script},
         {"--set", "speed=2", "--set", "hornFast=8", "--settle", "2", "--at", "1", "speed=0"}},
        {"--seconds in place of the script's settle",
         {"--script", script, "--seconds=1.5"},
         {"--set", "speed=2", "--set", "hornFast=7", "--seconds", "1.5", "--at", "1", "speed=0"}},
    };
    for (const auto& c : cases) {
        const Result got = w.run(c.withScript);
        const Result want = w.run(c.asOptions);
        ASSERT_EQ(want.status, 0) << c.name << "\n" << want.err;
        // This makes sure that standard output shows the starting values, without which the
        // comparison below could not tell 7 from 8. The number is left open because it differs
        // between the cases.
        EXPECT_NE(want.out.find("settings: speed=2 hornFast="), std::string::npos) << want.out;
        EXPECT_EQ(got.status, 0) << c.name << "\n" << got.err;
        EXPECT_EQ(got.out, want.out) << c.name;
    }
}
