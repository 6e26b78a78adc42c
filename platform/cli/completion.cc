#include <string>

#include "platform/cli/cli.h"

namespace nerith::cli {

// The script asks the program itself for the choices: it runs the hidden
// "__complete" command with the words typed so far and the word under the
// cursor, which prints one choice per line. When it prints none (a flag value
// or a positional argument), bash falls back to file names.
std::string BashCompletionScript(Command& root) {
  std::string name = root.Name();
  std::string fn;
  for (char c : name) fn += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  fn = "__" + fn + "_complete";
  std::string s;
  s += "# bash completion for " + name + "                  -*- shell-script -*-\n";
  s += fn + "()\n";
  s += "{\n";
  s += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    local prog=\"${COMP_WORDS[0]}\"\n";
  s += "    local out\n";
  s += "    out=$(\"$prog\" __complete \"${COMP_WORDS[@]:1:$((COMP_CWORD-1))}\" \"$cur\" 2>/dev/null) || return 0\n";
  s += "    local IFS=$'\\n'\n";
  s += "    COMPREPLY=($(compgen -W \"$out\" -- \"$cur\"))\n";
  s += "    return 0\n";
  s += "}\n";
  s += "complete -o default -F " + fn + " " + name + "\n";
  return s;
}

}  // namespace nerith::cli
