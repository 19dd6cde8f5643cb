// What the tool prints: the summary of a render, and --version.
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

struct Report {
    Report(const Options& options, const Timeline& timeline, const PluginHost& host,
           std::uint64_t frames);

    // The picture's title and settings line.
    PlotText plotText() const;
    // The summary; `written` lists the files written, if any.
    void print(std::FILE* to, const PluginHost& host, const Summary& summary,
               const std::string& written, bool csv, bool wav) const;

    const Options& options;
    std::uint64_t frames;
    // "12.000 s (576000 frames at 48000 Hz, blocks of 256)"
    std::string head;
    // The preset and the controls that differ from the plugin's defaults, as
    // given; empty when there are none.
    std::string settings;
};

// --version: the tool's version, then the plugin's URI, version and bundle
// folder once it is found. Throws Failure (StatusNoPlugin) when it is not.
int printVersion();

}  // namespace render
