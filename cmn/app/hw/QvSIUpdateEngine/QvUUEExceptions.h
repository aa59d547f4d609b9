// The SI update library's result codes and the exceptions that carry its
// failures up to its one entry point, the SI engine's update, which catches
// them. Nothing inside the library catches.
#pragma once

#include "QvTypes.h"

#include <exception>
#include <string>

namespace QvUUE {

// The library's result codes (UUEResult::code).
constexpr i32 kUUEOK = 0;
constexpr i32 kUUESkippedImages = 1;  // success; some archive images were unknown to the node
constexpr i32 kUUEFailure = i32(0x80000000u);
constexpr i32 kUUENoSession = i32(0x80000001u);
constexpr i32 kUUEBadInterface = i32(0x80000003u);  // interface version above 1 or a width outside 1..4
constexpr i32 kUUETimeout = i32(0x80000004u);
constexpr i32 kUUENoReply = i32(0x80000005u);
constexpr i32 kUUEDeviceFailure = i32(0x80000006u);
constexpr i32 kUUEOutOfMemory = i32(0x80000007u);
constexpr i32 kUUESendRefused = i32(0x80000008u);
constexpr i32 kUUECancelled = i32(0x80000009u);

struct UUEResult {
    i32 code = kUUEFailure;
    i32 detail = 0;

    bool Failed() const { return code < 0; }
};

class Exception : public std::exception {
public:
    explicit Exception(std::string text) : text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// A null session, message or transaction handle.
class MsgLayerException : public Exception {
public:
    using Exception::Exception;
};

class UpdateException : public Exception {
public:
    explicit UpdateException(i32 code, std::string text = {});
    i32 Code() const { return code; }

private:
    i32 code;
};

// The node reported a failure: kUUEDeviceFailure with the node's own result.
class DeviceException : public UpdateException {
public:
    explicit DeviceException(i32 deviceResult);
    i32 DeviceResult() const { return deviceResult; }

private:
    i32 deviceResult;
};

// A negative step result, thrown as it stands.
class UUEResultEx : public Exception {
public:
    explicit UUEResultEx(UUEResult result);
    const UUEResult& Result() const { return result; }

private:
    UUEResult result;
};

// Throws UpdateException when the result failed.
void ThrowIfFailed(const UUEResult& result);

}  // namespace QvUUE
