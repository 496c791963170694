#include "AsyncQueue/IAsyncQueue.h"

// Out of line so that the interface's vtable and type information live in the library.
IAsyncQueue::~IAsyncQueue() = default;
