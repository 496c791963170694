#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "RootLogger/LogComponents.h"
#include "RootLogger/RootLoggerLevel.h"
#include "RootLogger/internal/CopyBytes.h"
#include "RootLogger/internal/RecordBlockPool.h"
#include "RootLogger/internal/TaskGate.h"
#include "TaskFunction.h"

namespace tavrin::rootlogger_detail {

constexpr std::size_t kRecordTextCount = 9;

// The texts of a record in the one order that packing and unpacking share: LogComponents' own.
constexpr std::string LogComponents::*kRecordTextFields[kRecordTextCount] = {&LogComponents::mTime,
                                                                             &LogComponents::mLevel,
                                                                             &LogComponents::mThreadId,
                                                                             &LogComponents::mProcessId,
                                                                             &LogComponents::mExternalInputHintId,
                                                                             &LogComponents::mFileName,
                                                                             &LogComponents::mFunctionName,
                                                                             &LogComponents::mMessage,
                                                                             &LogComponents::mLogContext};

// One queued record: the task object and every text of the record in a single block (recycled
// between the worker and statement threads), so that a record costs one block and, while it waits
// in the queue, little more memory than its texts. Built on the statement's thread, so the
// building half stays in this header where the statement path can inline it.
class RecordTask final : public taskfunction_detail::Callable {
public:
    static constexpr std::size_t kTextCount = kRecordTextCount;
    // The record's texts in the order of kRecordTextFields.
    using Texts = std::string_view[kTextCount];

    // The texts of `components`, in the order of kRecordTextFields.
    static void textsOf(const LogComponents& components, Texts& texts) {
        textsOf(components, texts, std::make_index_sequence<kTextCount>());
    }

    // `keepAlive` owns `gate` for loggers that can be destroyed while their tasks wait; it is empty
    // for the shared logger, which is never destroyed, sparing every record a reference count
    // that both threads would write.
    // `counted`: admitted under the record limit, so the record gives its place back when destroyed.
    static std::unique_ptr<RecordTask> create(TaskGate& gate, std::shared_ptr<TaskGate> keepAlive, const Texts& texts,
                                              int line, RootLoggerLevel::Level level, bool counted) {
        // Unrolled: this runs on every statement's thread.
        const std::size_t total = totalSize(texts, std::make_index_sequence<kTextCount>());
        return std::unique_ptr<RecordTask>(new (TextBytes{total})
                                               RecordTask(gate, std::move(keepAlive), texts, line, level, counted));
    }

    ~RecordTask() override {
        if (mCounted) {
            mGate.limiter().release();
        }
    }

    // On the worker: delivers the record through the logger, unless the logger is gone.
    void invoke() override;

    void unpackInto(LogComponents& record) const {
        unpack(record, std::make_index_sequence<kTextCount>());
        record.mLine = mLine;
    }

    RootLoggerLevel::Level level() const { return mLevel; }

    // The texts live right behind the object, in the same allocation, which comes from the record
    // block pool. The allocation's size is kept just in front of the object, where the class's
    // operator delete (which is told only the object's own size) finds it.
    struct TextBytes {
        std::size_t count;
    };
    static void* operator new(std::size_t size, TextBytes extra) {
        const std::size_t total = kSizeHeader + size + extra.count;
        auto* memory = static_cast<char*>(RecordBlockPool::allocate(total));
        *reinterpret_cast<std::size_t*>(memory) = total;
        return memory + kSizeHeader;
    }
    static void operator delete(void* object, TextBytes /*extra*/) { release(object); }
    static void operator delete(void* object) { release(object); }

private:
    RecordTask(TaskGate& gate, std::shared_ptr<TaskGate> keepAlive, const Texts& texts, int line,
               RootLoggerLevel::Level level, bool counted)
        : mGate(gate), mKeepAlive(std::move(keepAlive)), mLevel(level), mLine(line), mCounted(counted) {
        pack(texts, std::make_index_sequence<kTextCount>());
    }

    template <std::size_t... Index>
    static void textsOf(const LogComponents& components, Texts& texts, std::index_sequence<Index...> /*indices*/) {
        ((texts[Index] = components.*kRecordTextFields[Index]), ...);
    }

    // The sum of the texts' sizes; throws when one is too long for its 32-bit length.
    template <std::size_t... Index>
    static std::size_t totalSize(const Texts& texts, std::index_sequence<Index...> /*indices*/) {
        if (((texts[Index].size() > UINT32_MAX) || ...)) {
            throw std::length_error("log record text too long");
        }
        return (texts[Index].size() + ...);
    }

    // Unrolled: this runs for every record on the worker.
    template <std::size_t... Index>
    void unpack(LogComponents& record, std::index_sequence<Index...> /*indices*/) const {
        const char* text = storage();
        ((unpackField(record.*kRecordTextFields[Index], text, mLengths[Index]), text += mLengths[Index]), ...);
    }

    static void unpackField(std::string& field, const char* text, std::size_t length) {
        // Most fields keep their length from one record to the next (process, thread, file,
        // function, level, often time and message too): those are overwritten in place, which
        // costs no more than comparing them would; the others are assigned, reusing capacity.
        if (field.size() == length) {
            copyBytes(field.data(), text, length);
        } else {
            field.assign(text, length);
        }
    }

    template <std::size_t... Index>
    void pack(const Texts& texts, std::index_sequence<Index...> /*indices*/) {
        char* out = storage();
        ((mLengths[Index] = static_cast<std::uint32_t>(texts[Index].size()),
          copyBytes(out, texts[Index].data(), texts[Index].size()), out += texts[Index].size()),
         ...);
    }

    static constexpr std::size_t kSizeHeader = alignof(std::max_align_t);

    static void release(void* object) noexcept {
        char* memory = static_cast<char*>(object) - kSizeHeader;
        RecordBlockPool::release(memory, *reinterpret_cast<const std::size_t*>(memory));
    }

    char* storage() { return reinterpret_cast<char*>(this + 1); }
    const char* storage() const { return reinterpret_cast<const char*>(this + 1); }

    TaskGate& mGate;
    std::shared_ptr<TaskGate> mKeepAlive;
    RootLoggerLevel::Level mLevel;
    int mLine;
    bool mCounted;
    std::uint32_t mLengths[kTextCount];
};

}  // namespace tavrin::rootlogger_detail
