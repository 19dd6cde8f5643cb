#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "csv.h"
#include "decimal.h"
#include "failure.h"
#include "hints.h"
#include "picture.h"
#include "rotor/constants.h"

namespace render {
namespace {

[[noreturn]] void bad(const std::string& message) { throw Failure{StatusBadInput, message}; }

// A whole argument as a decimal number: an optional sign, digits with an
// optional point, an optional exponent. strtod alone would take "2x" as 2,
// skip leading blanks, and read hex ("0x10" as 16), "inf" and "nan". A
// magnitude beyond a double's is an infinity, which the plugin clamps like any
// value beyond its range.
std::optional<double> number(const std::string& text) {
    const auto digit = [&](std::size_t i) {
        return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    };
    std::size_t i = 0;
    std::size_t digits = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    for (; digit(i); ++i) ++digits;
    if (i < text.size() && text[i] == '.') ++i;
    for (; digit(i); ++i) ++digits;
    if (digits == 0) return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digit(i)) return {};
        while (digit(i)) ++i;
    }
    if (i != text.size()) return {};
    return std::strtod(text.c_str(), nullptr);
}

// A limit as the usage and the messages write it: "86400", "768000".
std::string limitNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string limitText(double seconds) { return limitNumber(seconds) + " s"; }

// The ranges of the rate and the block, as the usage and the messages give them.
std::string rateRange() { return limitNumber(minRate) + " to " + limitNumber(maxRate); }
std::string blockRange() { return "1 to " + std::to_string(maxBlock); }

double timeValue(const std::string& text, const std::string& origin) {
    const std::optional<double> t = number(text);
    if (!t) bad(origin + ": event time '" + text + "' is not a number" + numberHint(text));
    if (*t < 0.0) bad(origin + ": event time " + text + " is negative");
    // An event at the very end would fall after the last frame.
    if (!(*t < maxSeconds))
        bad(origin + ": event time " + text + " is not within the longest render, " +
            limitText(maxSeconds));
    return *t;
}

Assignment assignment(const std::string& text, const std::string& origin, std::uint64_t order) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        bad(origin + ": expected symbol=value, got '" + text + "'" + characterHint(text));
    const std::string symbol = text.substr(0, eq);
    const std::string valueText = text.substr(eq + 1);
    const std::optional<double> v = number(valueText);
    if (!v)
        bad(origin + ": value '" + valueText + "' for " + symbol + " is not a number" +
            numberHint(valueText));
    return Assignment{symbol, *v, valueText, origin, order};
}

double ranged(const std::string& option, const std::string& text, double lo, double hi,
              bool openLow, const std::string& what) {
    const std::optional<double> v = number(text);
    if (!v) bad(option + " " + text + ": not a number" + numberHint(text));
    const bool low = openLow ? !(*v > lo) : !(*v >= lo);
    if (low || !(*v <= hi)) bad(option + " " + text + ": " + what);
    return *v;
}

// A fixed length and a settle time, from an option or a script's keyword
// (`name` as the message shows it).
double secondsValue(const std::string& name, const std::string& text) {
    return ranged(
        name, text, 0.0, maxSeconds, true,
        "the length must be above 0 and at most the longest render, " + limitText(maxSeconds));
}

double settleValue(const std::string& name, const std::string& text) {
    return ranged(name, text, 0.0, maxSettleSeconds, false,
                  "the settle time must be from 0 to " + limitText(maxSettleSeconds));
}

// Every option, for the nearest name to one mistyped: read off the usage
// text, where each option's line begins with its name, so that a new option
// is listed in one place.
const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        std::istringstream text(usage());
        for (std::string line; std::getline(text, line);)
            if (line.rfind("  --", 0) == 0) found.push_back(line.substr(2, line.find(' ', 2) - 2));
        return found;
    }();
    return names;
}

// The keywords a script line may begin with in place of a time.
const std::vector<std::string>& scriptKeywords() {
    static const std::vector<std::string> names{"set", "seconds", "settle"};
    return names;
}

// The places of the command line's assignments come after every script line.
constexpr std::uint64_t commandLinePlace = std::uint64_t{1} << 40;

}  // namespace

std::string usage() {
    return "usage: vortalix-render [options]\n"
           "Renders the Vortalix rotor motor offline and reports what the rotors do.\n"
           "\n"
           "  --preset NAME          a preset of the plugin's bundle, by label or URI,\n"
           "                         applied before --set\n"
           "  --set SYMBOL=VALUE     control value from the start (repeatable)\n"
           "  --at TIME SYMBOL=VALUE...\n"
           "                         change controls at TIME seconds, up to the next\n"
           "                         option (repeatable)\n"
           "  --script FILE          events from FILE ('-': standard input), one\n"
           "                         'TIME SYMBOL=VALUE...' per line, # comments; lines\n"
           "                         'set SYMBOL=VALUE...', 'seconds S' and 'settle S'\n"
           "                         act as the options do, which override them\n"
           "  --seconds S            render S seconds (default: until the rotors have reached\n"
           "                         their last speed or come to rest, then " +
           limitText(tailSeconds) +
           " more)\n"
           "  --settle S             render until S seconds after the last event\n"
           "                         (no render is longer than " +
           limitText(maxSeconds) +
           ")\n"
           "  --rate HZ              sample rate, " +
           rateRange() +
           " (default 48000)\n"
           "  --block N              frames per run call, " +
           blockRange() +
           " (default 256)\n"
           "  --csv FILE             frame, time, horn, drum, hornHz, drumHz per frame\n"
           "  --csv-every N          write only every Nth frame to the CSV (default 1)\n"
           "  --large-csv            write a CSV file even when it would exceed " +
           limitNumber(CsvWriter::limitBytes / 1e9) +
           " GB\n"
           "  --wav FILE             horn and drum angles as a 2-channel 32-bit float WAV\n"
           "  --wav-values V         bipolar: -1..1 per turn (default), turns: 0..1,\n"
           "                         raw: the plugin's 0.." +
           shortest(vortalix::outputPerTurn) +
           "\n"
           "  --plot FILE            speed and angle panels, events and outcomes marked;\n"
           "                         FILE ends in .png or .svg (needs gnuplot)\n"
           "  --version              the tool's version and the plugin it finds\n"
           "  --help                 this text\n"
           "\n"
           "FILE may be '-' for standard output with --csv and --wav; the summary then\n"
           "goes to standard error. An existing file is replaced only once the render is\n"
           "complete, keeping its permissions; a device or FIFO is written to directly.\n"
           "No output may name a script, a file of the plugin's bundle or a file with\n"
           "other names (hard links).\n"
           "An option's value follows it, or is joined to it by '=' (--seconds=5); an\n"
           "option that takes one value is given once.\n"
           "The plugin is looked up by its URI in LV2_PATH (default: ~/.lv2, the lib/lv2\n"
           "beside the tool's own bin/, /usr/local/lib/lv2 and /usr/lib/lv2; run from\n"
           "its build tree, that build's bundle only). Of several copies the first is\n"
           "used, and the others are named on standard error.\n"
           "Exit status: 0 done, 2 bad input, 3 plugin not found or not instantiable,\n"
           "4 an output could not be written, 128 + N ended by signal N (130 SIGINT,\n"
           "143 SIGTERM); a closed pipe on standard output ends it quietly by SIGPIPE.\n";
}

namespace {

// The command line read option by option. Scripts are read once every option
// is in, and the --at events follow theirs.
class CommandLine {
public:
    CommandLine(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    Options parse() {
        for (i_ = 1; i_ < argc_; ++i_) {
            std::string arg = argv_[i_];
            // "--option=value" as "--option value".
            attached_.reset();
            if (arg.rfind("--", 0) == 0) {
                if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
                    attached_ = arg.substr(eq + 1);
                    arg.erase(eq);
                }
            }
            option_ = arg;
            if (!(mode(arg) || controls(arg) || length(arg) || outputs(arg))) unknown(arg);
            if (attached_) bad(arg + " takes no value, got '" + argv_[i_] + "'");
        }
        finish();
        return o_;
    }

private:
    [[noreturn]] static void unknown(const std::string& arg) {
        // A control given where an option belongs.
        if (arg.find('=') != std::string::npos && arg.front() != '-')
            bad("'" + arg + "' is not an option: --set " + arg +
                " sets it from the start, --at TIME " + arg + " at a time (see --help)");
        const std::string near = nearestNames(arg, optionNames());
        bad("unknown option '" + arg + "'" + (near.empty() ? "" : "; did you mean " + near + "?") +
            characterHint(arg) + " (see --help)");
    }

    // The option's value, attached to it or the next argument; `what` names
    // it for the message when it is missing.
    std::string value(const char* what) {
        if (attached_) {
            std::string v = *attached_;
            attached_.reset();
            if (v.empty()) bad(option_ + " needs " + what);
            return v;
        }
        if (i_ + 1 >= argc_) bad(option_ + " needs " + what);
        return argv_[++i_];
    }

    // The value of an option that takes one: given twice, the first would be
    // dropped without a word.
    std::string single(const char* what) {
        std::string v = value(what);
        const auto [first, fresh] = singles_.emplace(option_, v);
        if (!fresh)
            bad(option_ + " is given twice ('" + first->second + "', then '" + v +
                "'); it takes one value");
        return v;
    }

    // Each group of options takes `arg`, and its value, if it is one of
    // theirs, and says whether it was.
    bool mode(const std::string& arg) {
        if (arg == "--help" || arg == "-h")
            o_.help = true;
        else if (arg == "--version")
            o_.version = true;
        else
            return false;
        return true;
    }

    bool controls(const std::string& arg) {
        if (arg == "--preset")
            o_.preset = single("a preset label or URI");
        else if (arg == "--set")
            o_.initial.push_back(
                assignment(value("SYMBOL=VALUE"), "--set", commandLinePlace + std::uint64_t(i_)));
        else if (arg == "--at")
            at();
        else if (arg == "--script")
            script();
        else
            return false;
        return true;
    }

    void at() {
        if (attached_ ? i_ + 1 >= argc_ : i_ + 2 >= argc_) bad("--at needs TIME and SYMBOL=VALUE");
        const std::string t = value("TIME and SYMBOL=VALUE");
        const std::string origin = "--at " + t;
        const double time = timeValue(t, origin);
        // Assignments up to the next option, as on a script line: no symbol
        // begins with '-', every option does.
        do {
            ++i_;
            atEvents_.push_back(
                {time, assignment(argv_[i_], origin, commandLinePlace + std::uint64_t(i_))});
        } while (i_ + 1 < argc_ && argv_[i_ + 1][0] != '-');
    }

    void script() {
        scripts_.push_back(value("a FILE or -"));
        if (scripts_.back() == "-" &&
            std::count(scripts_.begin(), scripts_.end(), std::string("-")) > 1)
            bad("--script - is given twice; standard input is read once");
    }

    bool length(const std::string& arg) {
        if (arg == "--seconds")
            o_.seconds = secondsValue(arg, single("a length in seconds"));
        else if (arg == "--settle")
            o_.settle = settleValue(arg, single("a time in seconds"));
        else if (arg == "--rate")
            rate(arg);
        else if (arg == "--block")
            o_.block =
                count(arg, maxBlock, "the block size must be from " + blockRange() + " frames",
                      "the block size is a whole number of frames");
        else
            return false;
        return true;
    }

    void rate(const std::string& arg) {
        rateText_ = single("a sample rate in Hz");
        o_.rate = ranged(arg, rateText_, minRate, maxRate, false,
                         "the sample rate must be from " + rateRange() + " Hz");
    }

    // A whole number of frames from 1 to `hi`.
    std::uint32_t count(const std::string& arg, double hi, const std::string& outside,
                        const char* notWhole) {
        const std::string text = single("a number of frames");
        const double n = ranged(arg, text, 1.0, hi, false, outside);
        if (n != std::floor(n)) bad(arg + " " + text + ": " + notWhole);
        return static_cast<std::uint32_t>(n);
    }

    bool outputs(const std::string& arg) {
        if (arg == "--csv")
            o_.csvPath = single("a FILE or -");
        else if (arg == "--csv-every")
            o_.csvEvery = count(arg, 4294967295.0, "give a whole number of frames, at least 1",
                                "give a whole number of frames, at least 1");
        else if (arg == "--large-csv")
            o_.largeCsv = true;
        else if (arg == "--wav")
            o_.wavPath = single("a FILE or -");
        else if (arg == "--wav-values")
            o_.wavValues = wavValues(single("bipolar, turns or raw"));
        else if (arg == "--plot")
            o_.plotPath = single("a FILE ending in .png or .svg");
        else
            return false;
        return true;
    }

    static WavValues wavValues(const std::string& v) {
        if (v == "bipolar") return WavValues::Bipolar;
        if (v == "turns") return WavValues::Turns;
        if (v == "raw") return WavValues::Raw;
        const std::string near = nearestNames(v, {"bipolar", "turns", "raw"});
        bad("--wav-values " + v + ": give bipolar, turns or raw" +
            (near.empty() ? "" : " (did you mean " + near + "?)"));
    }

    // What holds only for the options taken together.
    void finish() {
        if (o_.seconds && o_.settle) bad("--seconds and --settle both set the length; give one");
        // Scripts first, then --at, each in the order given: for two changes of
        // one control on the same frame, the later one is the value the plugin sees.
        Script script;
        for (const std::string& s : scripts_) readScript(s, script);
        o_.scripts = std::move(script.read);
        o_.scriptErrors = std::move(script.errors);
        o_.events = std::move(script.events);
        o_.events.insert(o_.events.end(), atEvents_.begin(), atEvents_.end());
        // A script's own settings, which the command line's override.
        o_.initial.insert(o_.initial.begin(), script.initial.begin(), script.initial.end());
        if (!o_.seconds && !o_.settle) {
            o_.seconds = script.seconds;
            o_.settle = script.settle;
        }

        if (!o_.wavPath.empty() && o_.rate != std::floor(o_.rate))
            bad("--rate " + rateText_ +
                ": a WAV file holds a whole number of hertz; give a whole rate for --wav");
        if (!o_.plotPath.empty() && plotFormat(o_.plotPath) == PlotFormat::Unknown)
            bad("--plot " + o_.plotPath +
                ": the picture is drawn as PNG or SVG; give a name ending in .png or .svg");
    }

    int argc_;
    const char* const* argv_;
    int i_ = 1;
    std::string option_;                   // the option being read, without its value
    std::optional<std::string> attached_;  // its "=value", until taken
    std::map<std::string, std::string> singles_;
    Options o_;
    std::vector<std::string> scripts_;
    std::vector<TimedAssignment> atEvents_;
    std::string rateText_;
};

// "seconds S" or "settle S": the render's length, as the option of that name
// sets it, once in all the scripts.
void lengthLine(const std::string& keyword, const std::vector<std::string>& words,
                const std::string& origin, Script& s) {
    if (words.size() != 1)
        bad(origin + ": expected '" + keyword + " S', one time in seconds, got " +
            std::to_string(words.size()) + " words after '" + keyword + "'");
    const bool seconds = keyword == "seconds";
    const std::string name = origin + ": " + keyword;
    const double v = seconds ? secondsValue(name, words[0]) : settleValue(name, words[0]);
    std::optional<double>& slot = seconds ? s.seconds : s.settle;
    std::string& where = seconds ? s.secondsOrigin : s.settleOrigin;
    if (slot) bad(origin + ": " + keyword + " is given twice (first at " + where + ")");
    if (const std::string& other = seconds ? s.settleOrigin : s.secondsOrigin; !other.empty())
        bad(origin + ": seconds and settle both set the length (the other at " + other +
            "); give one");
    slot = v;
    where = origin;
}

// One script line, once its comment is cut off. A blank line adds nothing.
void scriptLine(const std::string& line, const std::string& origin, std::uint64_t place,
                Script& s) {
    std::istringstream in(line);
    std::string first;
    if (!(in >> first)) return;
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (first == "set") {
        if (words.empty()) bad(origin + ": expected 'set symbol=value', got only 'set'");
        for (const std::string& w : words) s.initial.push_back(assignment(w, origin, place));
        return;
    }
    if (first == "seconds" || first == "settle") {
        lengthLine(first, words, origin, s);
        return;
    }
    if (!number(first)) {
        // A time joined to its control by a character an editor does not
        // show (a no-break space) is named, not taken for a missing time.
        if (const std::string hint = characterHint(first);
            !hint.empty() && first.find('=') != std::string::npos)
            bad(origin + ": '" + first + "' is not a time followed by a control" + hint);
        if (first.find('=') != std::string::npos)
            bad(origin + ": '" + first + "' has no time: give 'TIME " + first + "', or 'set " +
                first + "' for a value from the start");
        if (const std::string near = nearestNames(first, scriptKeywords()); !near.empty())
            bad(origin + ": unknown keyword '" + first + "'; did you mean " + near + "?");
    }
    const double time = timeValue(first, origin);
    if (words.empty()) bad(origin + ": expected 'TIME symbol=value', got only '" + first + "'");
    for (const std::string& w : words) s.events.push_back({time, assignment(w, origin, place)});
}

}  // namespace

void refuse(std::vector<InputError> errors) {
    std::stable_sort(errors.begin(), errors.end(),
                     [](const InputError& a, const InputError& b) { return a.order < b.order; });
    std::string message;
    const std::size_t shown = std::min(errors.size(), maxInputErrors);
    for (std::size_t i = 0; i < shown; ++i) message += (i > 0 ? "\n" : "") + errors[i].message;
    if (const std::size_t more = errors.size() - shown; more > 0)
        message += "\nand " + std::to_string(more) + (more == 1 ? " more error" : " more errors");
    throw Failure{StatusBadInput, message};
}

Options parseOptions(int argc, const char* const* argv) { return CommandLine(argc, argv).parse(); }

void readScript(const std::string& path, Script& script) {
    const bool stdinScript = path == "-";
    const std::string shown = stdinScript ? "standard input" : path;
    const std::string cannot = stdinScript ? "cannot read the script on standard input: "
                                           : "cannot read script '" + path + "': ";
    std::FILE* f = stdinScript ? stdin : std::fopen(path.c_str(), "r");
    if (f == nullptr) bad(cannot + std::strerror(errno));
    struct stat st {};
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        script.read.push_back(
            {stdinScript ? "the script on standard input" : "the script '" + path + "'", st.st_dev,
             st.st_ino});
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    if (!stdinScript) std::fclose(f);
    if (failed) bad(cannot + std::strerror(err));
    // Invisible in an editor, and no part of the first event's time.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);

    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        ++script.lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string origin = shown + " line " + std::to_string(number);
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        try {
            scriptLine(line, origin, script.lines, script);
        } catch (const Failure& f) {
            script.errors.push_back({script.lines, f.message});
        }
    }
}

}  // namespace render
