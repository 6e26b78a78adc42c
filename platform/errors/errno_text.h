// The reason text of an errno value as it reads after a colon.
#pragma once

#include <string>

namespace nerith {

// strerror's text with its first letter in lower case, unless the text starts
// with an abbreviation: "no such file or directory".
std::string ErrnoText(int errnum);

}  // namespace nerith
