# bash completion for tonecut, installed as
# share/bash-completion/completions/tonecut, where the bash-completion package
# loads it; without that package, source this file from ~/.bashrc.
_tonecut() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -f|--format)
      mapfile -t COMPREPLY < <(compgen -W "bmp tiff png pbm pdf" -- "$cur"); return ;;
    --method)
      mapfile -t COMPREPLY < <(compgen -W "adaptive global fixed auto" -- "$cur"); return ;;
    --dropout)
      mapfile -t COMPREPLY < <(compgen -W "max red green blue none" -- "$cur"); return ;;
    --rule)
      mapfile -t COMPREPLY < <(compgen -W "colour grey" -- "$cur"); return ;;
    --call)
      mapfile -t COMPREPLY < <(compgen -W "ColorToBinary GrayToBinary MakeBinaryImage" -- "$cur"); return ;;
    -d|--output-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    -o|--output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    -j|--jobs|--dpi|--shift|--threshold|--bw-level|--adjoin-diff-level|--mode|--value|--max-pixels|\
    --despeckle|--flat-share)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-o --output -d --output-dir -f --format --dpi --method --shift
      --threshold --rule --bw-level --adjoin-diff-level --call --mode --value -j --jobs --info -q --quiet
      -v --verbose -h --help --version --max-pixels --dropout --clean --despeckle --flat-share" -- "$cur")
    return
  fi
  # Page files by their usual extensions, in any case, and directories to walk
  # into; no shell option (extglob) is needed, nor the bash-completion package.
  local name
  while IFS= read -r name; do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
      continue
    fi
    case ${name,,} in
      *.bmp | *.tif | *.tiff | *.png | *.pbm | *.pgm | *.ppm | *.pnm | *.jpg | *.jpeg) COMPREPLY+=("$name") ;;
    esac
  done < <(compgen -f -- "$cur")
}
complete -o filenames -F _tonecut tonecut
