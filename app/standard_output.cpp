// Closing standard output at the end of a run, and reporting output that was lost.
#include "app/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int closeStandardOutput(const char* invokedName) {
    // std::cout writes through the C library's stdout, so a failed write or flush leaves
    // its reason in errno; keep it before closing can change errno.
    std::cout.flush();
    const bool written = !std::cout.fail();
    const int writeError = errno;
    errno = 0;
    // Closing shows an error that only the final write or the close itself reports.
    const bool closed = std::fclose(stdout) == 0;
    const int closeError = errno;
    // Nothing may reach the closed file again, not even the flush at exit: the standard
    // library then flushes both streams that write to it (and the error streams flush them
    // too, being tied to them), so both are detached from it.
    std::cout.rdbuf(nullptr);
    std::wcout.rdbuf(nullptr);
    if (written && closed) {
        return 0;
    }

    const int error = written ? closeError : writeError;
    std::string message = invokedName != nullptr && *invokedName != '\0' ? invokedName : fallbackProgramName;
    message += ": write error";
    if (error != 0) {
        message += ": ";
        message += std::strerror(error);
    }
    message += '\n';
    // Should standard error fail too, there is nobody left to tell; the status says it.
    static_cast<void>(std::fputs(message.c_str(), stderr));
    return outputFailedStatus;
}
