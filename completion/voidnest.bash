# Bash completion for voidnest: its options, and directory names for the
# directory argument. Needs nothing from the bash-completion package.

_voidnest() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local before=
  ((COMP_CWORD > 1)) && before=${COMP_WORDS[COMP_CWORD - 2]}
  COMPREPLY=()

  # The depth is a number: nothing to offer after -r or --recurse, whether the
  # value comes in the next word or after "=", which bash splits off as a word
  # of its own ("--recurse" "=" "5").
  case $prev in
    -r | --recurse | /r) return 0 ;;
    =) case $before in -r | --recurse | /r) return 0 ;; esac ;;
  esac

  # After "--" every word is an argument, never an option.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && break
  done
  if ((i == COMP_CWORD)) && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-r --recurse= -d --remove-main-dir -h --help -V --version' -- "$cur"))
    # --recurse= wants its value right after the "=".
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi

  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$cur"))
}

complete -F _voidnest voidnest
