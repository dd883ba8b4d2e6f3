// The shell completion scripts, written from describeSubcommands(): the
// subcommand words first, then the chosen subcommand's flags; after a flag
// that names a file or directory, the names on disk; after another flag
// with a value, nothing (the value is free text).

#include <string>

#include "brovik/describe.h"

namespace brovik {
namespace {

// "help" is no subcommand of the table (the dispatcher answers it), but a
// word the user may type there.
constexpr std::string_view kHelpWord = "help";
// Used by the zsh and fish scripts; the bash script offers the bare word without a description.
constexpr std::string_view kHelpSummary = "Imprime la ayuda.";

// The words joined by spaces.
template <class Range, class Fn>
std::string joined(const Range& items, Fn word) {
  // The space goes in before a word once there is text, so a and b give "a b" with no space at
  // either end, and an empty range gives an empty string.
  std::string s;
  for (const auto& item : items) {
    if (!s.empty()) s += ' ';
    s += word(item);
  }
  return s;
}

// Text inside single quotes for bash and zsh.
std::string shQuoted(std::string_view text) {
  std::string s = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted string cannot hold a quote in these shells, so it is closed, an escaped
      // quote is added and it is opened again: it's becomes 'it'\''s'.
      s += "'\\''";
    } else {
      s += c;
    }
  }
  s += '\'';
  return s;
}

// Text inside single quotes for fish, where a backslash escapes too.
std::string fishQuoted(std::string_view text) {
  std::string s = "'";
  for (char c : text) {
    // Fish accepts both escapes inside the quotes, so the string stays open: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') s += '\\';
    s += c;
  }
  s += '\'';
  return s;
}

// Builds one bash function from a fixed head, one case branch per subcommand and a fixed tail. The
// branches only set variables; the tail reads them to choose the candidates. For --out=fi bash
// passes --out, = and fi as separate words, so the head moves prev back to --out.
std::string bashScript(const std::vector<SubcommandInfo>& subs) {
  std::string s =
      "# bash completion for brovik, written by \"brovik completion bash\".\n"
      "\n"
      "_brovik() {\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
      "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    # bash splits --flag=value at the \"=\".\n"
      "    if [[ $cur == = ]]; then\n"
      "        cur=\n"
      "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
      "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
      "    fi\n"
      "    COMPREPLY=()\n"
      "    if (( COMP_CWORD == 1 )); then\n"
      "        mapfile -t COMPREPLY < <(compgen -W '" +
      joined(subs, [](const SubcommandInfo& i) { return std::string(i.word); }) + " " + std::string(kHelpWord) +
      "' -- \"$cur\")\n"
      "        return 0\n"
      "    fi\n"
      "    # The subcommand's flags, those that take a value, those whose value\n"
      "    # is a file or a directory, and the words of its argument.\n"
      "    local flags= values= files= dirs= words=\n"
      "    case ${COMP_WORDS[1]} in\n";
  for (const auto& sub : subs) {
    std::string flags, values, files, dirs;
    auto add = [](std::string& list, std::string_view word) {
      if (!list.empty()) list += ' ';
      list += word;
    };
    for (const auto& f : sub.flags) {
      // Only this list keeps the dashes, because its words are offered to the user. The others
      // hold bare names, since the script strips the dashes from the previous word before looking
      // it up.
      add(flags, "--" + f.name);
      // A boolean flag takes no following value, so it is left out and the word after it is
      // completed as usual.
      if (!f.isBool) add(values, f.name);
      // A path flag that takes a value is in both values and files or dirs. The script tests files
      // and dirs first, so names on disk win over offering nothing.
      if (pathKind(f.name) == PathKind::file) add(files, f.name);
      if (pathKind(f.name) == PathKind::dir) add(dirs, f.name);
    }
    s += "        " + std::string(sub.word) + ")\n";
    s += "            flags=" + shQuoted(flags) + "\n";
    // Empty lists can be skipped because the script sets these variables to empty before the case.
    if (!values.empty()) s += "            values=" + shQuoted(values) + "\n";
    if (!files.empty()) s += "            files=" + shQuoted(files) + "\n";
    if (!dirs.empty()) s += "            dirs=" + shQuoted(dirs) + "\n";
    // With words set, a plain word completes from them and flags appear only after a dash. Without
    // them, flags are offered even for an empty word.
    if (!sub.operands.empty()) {
      s += "            words=" + shQuoted(joined(sub.operands, [](std::string_view w) { return w; })) + "\n";
    }
    s += "            ;;\n";
  }
  // Names are matched with a space on each side, so out does not match inside a longer name such
  // as outline. A first word that has no branch, such as help, gets no candidates.
  s +=
      "        *) return 0 ;;\n"
      "    esac\n"
      "    if [[ $prev == -* ]]; then\n"
      "        # A flag is written -name or --name.\n"
      "        local name=${prev#-}\n"
      "        name=${name#-}\n"
      "        if [[ \" $files \" == *\" $name \"* ]]; then\n"
      "            compopt -o filenames 2>/dev/null\n"
      "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "            return 0\n"
      "        fi\n"
      "        if [[ \" $dirs \" == *\" $name \"* ]]; then\n"
      "            compopt -o filenames 2>/dev/null\n"
      "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
      "            return 0\n"
      "        fi\n"
      "        [[ \" $values \" == *\" $name \"* ]] && return 0\n"
      "    fi\n"
      "    if [[ $cur == -* || -z $words ]]; then\n"
      "        mapfile -t COMPREPLY < <(compgen -W \"$flags\" -- \"$cur\")\n"
      "    else\n"
      "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
      "    fi\n"
      "    return 0\n"
      "}\n"
      "\n"
      "complete -F _brovik brovik\n";
  return s;
}

// An option's description inside the brackets of an _arguments entry.
std::string zshBracketed(std::string_view text) {
  std::string s;
  for (char c : text) {
    // An unescaped closing bracket would end the description early: a[b] becomes a\[b\].
    if (c == '[' || c == ']' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}

std::string zshScript(const std::vector<SubcommandInfo>& subs) {
  std::string s =
      "#compdef brovik\n"
      "# zsh completion for brovik, written by \"brovik completion zsh\".\n"
      "\n"
      "_brovik() {\n"
      "  local curcontext=$curcontext state line\n"
      "  local -a subcommands\n"
      "  subcommands=(\n";
  // _describe splits word and summary at the first colon, so a colon in the summary does no harm,
  // but one in the word would.
  for (const auto& sub : subs) s += "    " + shQuoted(std::string(sub.word) + ":" + std::string(sub.summary)) + "\n";
  s += "    " + shQuoted(std::string(kHelpWord) + ":" + std::string(kHelpSummary)) + "\n";
  // The '*::' form narrows $words to the remaining arguments, which is why $words[1] is the
  // subcommand in the case below.
  s +=
      "  )\n"
      "  _arguments -C '1: :->subcommand' '*:: :->args' && return 0\n"
      "  case $state in\n"
      "    subcommand)\n"
      "      _describe -t subcommands subcomando subcommands\n"
      "      ;;\n"
      "    args)\n"
      "      curcontext=${curcontext%:*:*}:brovik-$words[1]:\n"
      "      case $words[1] in\n";
  for (const auto& sub : subs) {
    s += "        " + std::string(sub.word) + ")\n";
    s += "          _arguments";
    for (const auto& f : sub.flags) {
      std::string entry;
      if (f.isBool) {
        entry = "--" + f.name + "[" + zshBracketed(f.usage) + "]";
      } else {
        // A list flag ("value") may be given many times.
        if (f.type == "value") entry = "*";
        // Appends to keep the star of a list flag. A list flag x with usage u gives
        // *--x=[u]:value: in the end, and the = lets the value follow in the same word or in the
        // next.
        entry += "--" + f.name + "=[" + zshBracketed(f.usage) + "]";
        switch (pathKind(f.name)) {
          case PathKind::file:
            entry += ":archivo:_files";
            break;
          case PathKind::dir:
            entry += ":directorio:_files -/";
            break;
          case PathKind::none:
            // A blank action shows the type as a hint and completes nothing.
            entry += ":" + f.type + ": ";
            break;
        }
      }
      // Quoted last, over the bracket escapes: those are for _arguments, these quotes for the
      // shell. The line continuation comes before each entry, so the last one leaves none
      // dangling.
      s += " \\\n            " + shQuoted(entry);
    }
    if (!sub.operands.empty()) {
      // Operands a and b of subcommand x give 1:x:(a b), the choices for its first argument.
      s += " \\\n            " +
           shQuoted("1:" + std::string(sub.word) + ":(" + joined(sub.operands, [](std::string_view w) { return w; }) +
                    ")");
    }
    s += "\n          ;;\n";
  }
  s +=
      "      esac\n"
      "      ;;\n"
      "  esac\n"
      "}\n"
      "\n"
      "# Loaded from fpath, the file is the function; sourced, it registers it.\n"
      "if [[ $funcstack[1] == _brovik ]]; then\n"
      "  _brovik \"$@\"\n"
      "else\n"
      "  compdef _brovik brovik\n"
      "fi\n";
  return s;
}

// Fish gets no function, just a flat list of complete commands, each with its own condition. The
// opening -f turns file names off for the whole command, so flags that take a file must turn them
// on again.
std::string fishScript(const std::vector<SubcommandInfo>& subs) {
  std::string s =
      "# fish completion for brovik, written by \"brovik completion fish\".\n"
      "\n"
      "complete -c brovik -f\n";
  for (const auto& sub : subs) {
    // The condition holds until a subcommand has been typed, so these words are offered only in
    // that place.
    s += "complete -c brovik -n __fish_use_subcommand -a " + std::string(sub.word) + " -d " +
         fishQuoted(sub.summary) + "\n";
  }
  s += "complete -c brovik -n __fish_use_subcommand -a " + std::string(kHelpWord) + " -d " + fishQuoted(kHelpSummary) +
       "\n";
  for (const auto& sub : subs) {
    std::string when = "complete -c brovik -n '__fish_seen_subcommand_from " + std::string(sub.word) + "'";
    for (const auto& f : sub.flags) {
      s += when + " -l " + f.name;
      if (!f.isBool) {
        switch (pathKind(f.name)) {
          case PathKind::file:
            // -r demands a value and -F brings file names back despite the opening -f.
            s += " -r -F";
            break;
          case PathKind::dir:
            // -x demands a value and keeps files out, so only the directories from the function
            // are offered.
            s += " -x -a '(__fish_complete_directories)'";
            break;
          case PathKind::none:
            s += " -x";
            break;
        }
      }
      s += " -d " + fishQuoted(f.usage) + "\n";
    }
    if (!sub.operands.empty()) {
      // With no -l these candidates are for plain words, not for a flag.
      s += when + " -x -a " + fishQuoted(joined(sub.operands, [](std::string_view w) { return w; })) + "\n";
    }
  }
  return s;
}

}  // namespace

// The shell name must match exactly. Any other gives an empty string, which cmdCompletion reports
// as an unknown shell with status 2.
std::string completionScript(std::string_view shell) {
  if (shell == "bash") return bashScript(describeSubcommands());
  if (shell == "zsh") return zshScript(describeSubcommands());
  if (shell == "fish") return fishScript(describeSubcommands());
  return {};
}

}  // namespace brovik
