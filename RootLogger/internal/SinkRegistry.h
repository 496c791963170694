#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RootLogger/ILogger.h"

// The logger's list of sinks, in delivery order. Worker-only, like the list itself. Internal; not
// installed.
namespace tavrin::rootlogger_detail {

using Sinks = std::vector<std::shared_ptr<ILogger>>;

// Appends `sink` unless it is registered already; true when it was added.
bool addSink(Sinks& sinks, std::shared_ptr<ILogger>& sink);

// Calls the sink's shutdown() and removes it; false when it is not registered. What shutdown()
// throws reaches the caller, and the sink then stays.
bool removeSink(Sinks& sinks, const std::shared_ptr<ILogger>& sink);

// One non-empty description per sink, in order.
std::vector<std::string> sinkInfos(const Sinks& sinks);

// Empties `sinks` and calls each one's shutdown(), ignoring what it throws. With `retired` (called
// from inside a sink, which is still running) the references move there rather than go.
void shutDownSinks(Sinks& sinks, Sinks* retired);

}  // namespace tavrin::rootlogger_detail
