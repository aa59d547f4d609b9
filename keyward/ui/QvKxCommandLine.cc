/*
 * Turns "-name=value" arguments into option values, and turns given hosts back into arguments for
 * another program. The reader tries each known name through one matcher, strips hosts of scheme
 * and path and sets a flag; those flags alone decide what is handed over later.
 */
#include "QvKxCommandLine.h"

#include <strings.h>

bool QvKxCheckArg(const std::string& argument, const char* name, std::string& value)
{
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-'))
        return false;
    const std::string::size_type nameLength = std::char_traits<char>::length(name);
    // The size test runs first, so the index of '=' stays in range. "-http=" has 6 characters,
    // exactly 4 + 2, so it passes with an empty value.
    if (argument.size() < nameLength + 2 || strncasecmp(argument.c_str() + 1, name, nameLength) != 0 ||
        argument[nameLength + 1] != '=')
        return false;
    value = argument.substr(nameLength + 2);
    return true;
}

std::string QvKxCutHost(const std::string& value)
{
    std::string host = value;
    const std::string::size_type scheme = host.find("://");
    if (scheme != std::string::npos)
        host.erase(0, scheme + 3);
    const std::string::size_type slash = host.find('/', 1);
    if (slash != std::string::npos)
        host.erase(slash);
    return host;
}

void QvKxReadCommandLine(const QvArray<QvStringEx>& arguments, QvKxOptions& options)
{
    for (u32 i = 0; i < arguments.GetCount(); ++i) {
        const QvStringEx& text = *arguments.Get(i);
        const std::string argument(static_cast<const char*>(text), text.LengthBytes());
        std::string value;
        if (QvKxCheckArg(argument, "tolvex", value)) {
            // A repeated option replaces the earlier value, so the last one wins.
            options.tolvexHost = QvKxCutHost(value);
            options.flags |= QvKxOptions::kTolvexHostGiven;
        } else if (QvKxCheckArg(argument, "http", value)) {
            options.httpHost = QvKxCutHost(value);
            options.flags |= QvKxOptions::kWebHostGiven;
        } else if (QvKxCheckArg(argument, "group", value)) {
            options.group = value;
        }
    }
}

std::vector<std::string> QvKxHandOverArguments(const QvKxOptions& options)
{
    std::vector<std::string> arguments;
    if ((options.flags & QvKxOptions::kTolvexHostGiven) != 0)
        arguments.push_back("-tolvex=" + options.tolvexHost);
    if ((options.flags & QvKxOptions::kWebHostGiven) != 0)
        arguments.push_back("-http=" + options.httpHost);
    return arguments;
}
