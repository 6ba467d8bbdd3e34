// The platform's exceptions: a base with a message, and the classes that the
// streams, the dynamic array and the integer conversion raise.
#pragma once

#include <exception>
#include <string>

namespace bq {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

  private:
    std::string FMessage;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

// A file that could not be opened or made: the run-time's message, and the
// file's name as the caller gave it with the system's reason, for a front
// end that words it in its own form.
class EFileError : public EStreamError {
  public:
    EFileError(std::string message, std::string fileName, std::string reason)
        : EStreamError(std::move(message)),
          FFileName(std::move(fileName)),
          FReason(std::move(reason)) {}
    const std::string& FileName() const noexcept { return FFileName; }
    const std::string& Reason() const noexcept { return FReason; }

  private:
    std::string FFileName;
    std::string FReason;
};

// "Cannot open file "FULL PATH". REASON"
class EFOpenError : public EFileError {
    using EFileError::EFileError;
};

// "Cannot create file "FULL PATH". REASON"
class EFCreateError : public EFileError {
    using EFileError::EFileError;
};

// "Stream read error": an exact read got fewer bytes than it asked for.
class EReadError : public EStreamError {
  public:
    EReadError() : EStreamError("Stream read error") {}
    // "Stream read error: DETAIL", naming what was being read.
    explicit EReadError(const std::string& detail) : EStreamError("Stream read error: " + detail) {}
};

// "Out of memory": a dynamic array could not grow.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// "Range check error": an index or length outside what a signed 32-bit
// length can hold.
class ERangeError : public Exception {
  public:
    ERangeError() : Exception("Range check error") {}
    explicit ERangeError(const std::string& detail) : Exception("Range check error: " + detail) {}
};

// "Operation aborted": the user stopped the work; nothing to report.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

// "'TEXT' is not a valid integer value"
class EConvertError : public Exception {
    using Exception::Exception;
};

}  // namespace bq
