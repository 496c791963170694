/*
 * Keeps the sink list in delivery order. Sinks are matched by the object they point to rather than
 * by the shared_ptr. They are shut down one at a time on removal, or all at once.
 */
#include "RootLogger/internal/SinkRegistry.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavrin::rootlogger_detail {

namespace {

Sinks::iterator find(Sinks& sinks, const std::shared_ptr<ILogger>& sink) {
    // A sink is identified by the object it points to, so two shared_ptrs owning the same sink
    // count as one registration.
    return std::find_if(sinks.begin(), sinks.end(), [&sink](const auto& entry) { return entry.get() == sink.get(); });
}

}  // namespace

bool addSink(Sinks& sinks, std::shared_ptr<ILogger>& sink) {
    if (find(sinks, sink) != sinks.end()) {
        return false;
    }
    // The caller's reference is taken only on success; a duplicate leaves `sink` untouched.
    sinks.push_back(std::move(sink));
    return true;
}

bool removeSink(Sinks& sinks, const std::shared_ptr<ILogger>& sink) {
    const auto found = find(sinks, sink);
    if (found == sinks.end()) {
        return false;
    }
    (*found)->shutdown();
    sinks.erase(found);
    return true;
}

std::vector<std::string> sinkInfos(const Sinks& sinks) {
    std::vector<std::string> infos;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        std::string info;
        sinks[i]->getInfo(info);
        if (!info.empty()) {
            infos.push_back(std::move(info));
        }
    }
    return infos;
}

void shutDownSinks(Sinks& sinks, Sinks* retired) {
    Sinks taken;
    // The list is swapped out first, so `sinks` is already empty while the shutdown calls run.
    taken.swap(sinks);
    for (auto& sink : taken) {
        // One failing sink must not keep the others from shutting down, and the caller (usually
        // on its way out of the process) has no use for the exception.
        try {
            sink->shutdown();
        } catch (...) {
        }
    }
    // The references are moved rather than released, so a sink that is still running keeps an
    // owner.
    if (retired != nullptr) {
        retired->insert(retired->end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        return;
    }
    for (auto& sink : taken) {
        sink.reset();
    }
}

}  // namespace tavrin::rootlogger_detail
