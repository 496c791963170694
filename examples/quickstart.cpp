// The README's quick start, built with the examples so that the program shown there compiles.
#include "RootLogger/Log.h"
#include "RootLogger/sinks/ConsoleSink.h"
#include "RootLogger/sinks/LoggingSession.h"
#include "RootLogger/sinks/RotatingFileSink.h"

using namespace tavrin;

int main() {
    sinks::LoggingSession session({std::make_shared<sinks::ConsoleSink>(),
                                   std::make_shared<sinks::RotatingFileSink>("logs/app.log", 10 << 20, 5)});
    RLOG_INFO("main", "started with {} workers", 4);
}  // the session delivers everything queued, then closes the files
