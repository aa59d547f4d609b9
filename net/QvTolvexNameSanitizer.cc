#include "QvTolvexNameSanitizer.h"

#include "QvRegEx.h"
#include "QvSemaphore.h"
#include "QvSemaphoreHold.h"

namespace {

// The characters the server's store refuses in names: controls, DEL and
// \ ? : * < > " ^ |. The slash separates folders and stays.
constexpr const char* kReservedPattern = R"(([\x00-\x1f\x7f\\\?:\*<>"^|]))";

// The shared expression: one match at a time, under the semaphore.
class NameSanitizer {
public:
    NameSanitizer() : expression(kReservedPattern, false, true)
    {
        ready = lock.Init(1, nullptr) && QvSucceeded(expression.CompilePattern());
    }

    bool Clean(QvStringEx& text)
    {
        if (!ready)
            return false;
        QvSemaphoreHold hold(lock);
        return expression.SearchReplace(text, Underscore, nullptr);
    }

private:
    static QvStringEx Underscore(const QvStringEx&, void*) { return QvStringEx("_"); }

    QvRegEx expression;
    QvSemaphore lock;
    bool ready = false;
};

NameSanitizer& Shared()
{
    static NameSanitizer sanitizer;
    return sanitizer;
}

}  // namespace

QvStringEx VerifyFixTolvexString(const QvStringEx& text)
{
    QvStringEx cleaned = text;
    if (!Shared().Clean(cleaned))
        return QvStringEx();
    return cleaned;
}

QvResult VerifyFixTolvexPath(QvStringEx& path)
{
    path = VerifyFixTolvexString(path);
    return path.IsEmpty() ? kQvErrInvalidParameter : kQvOK;
}
