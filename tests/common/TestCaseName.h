#pragma once

#include <cctype>
#include <string>

/** A parameterised case's name as GoogleTest accepts it: letters and digits kept, anything else '_'. */
inline std::string testCaseName (std::string text)
{
    for (auto& c : text)
        if (! std::isalnum (static_cast<unsigned char> (c)))
            c = '_';

    return text;
}
