// What the tool prints: the summary of a render, and --version. The summary's
// wording is all here; the analysis only measures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis.h"
#include "options.h"
#include "picture.h"
#include "plugin_host.h"
#include "timeline.h"

namespace render {

// A finished render in words, worked out once: the picture's title and the
// printed summary say the same.
struct Report {
    Report(const Options& options, const Timeline& timeline, const PluginHost& host,
           const Summary& summary, std::uint64_t frames);

    // The picture's title and settings line.
    PlotText plotText() const;
    // The summary; `outputs` adds the outputs' own lines, `written` lists the
    // files written, if any.
    void print(std::FILE* to, const std::string& outputs, const std::string& written) const;

    // "12.000 s (576000 frames at 48000 Hz, blocks of 256)"
    std::string head;
    // The preset and the controls that differ from the plugin's defaults, as
    // given; empty when there are none.
    std::string settings;
    // The lines after the head: the plugin, the settings, each event with
    // what followed it, and how the rotors end.
    std::string body;
};

// --version: the tool's version, then the plugin's URI, version and bundle
// folder once it is found. Throws Failure (StatusNoPlugin) when it is not.
int printVersion();

}  // namespace render
