// Installing the message catalogue the localisation functions (i18n.h) read.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i18n/bundle.h"

namespace nerith::i18n {

// The locale used when a call names none.
inline constexpr std::string_view kDefaultLocale = "en";

// Installs `bundle` (replacing an earlier one) and makes the localizer of the
// default locale. Install before concurrent use.
void Install(std::shared_ptr<const Bundle> bundle);

// Makes a bundle with the default locale as its default language and the
// shipped plural rules, loads the message files (path, bytes) into it, and
// installs it. The first failing file is returned and nothing is installed.
Error InstallMessageFiles(const std::vector<std::pair<std::string, std::string>>& files);

// Back to no catalogue (tests).
void UninstallForTesting();
// The number of cached localizers (tests).
std::size_t CachedLocalizersForTesting();

}  // namespace nerith::i18n
