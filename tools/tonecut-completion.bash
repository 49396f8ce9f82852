# bash completion for tonecut, installed as
# share/bash-completion/completions/tonecut.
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
  # Page files by their usual extensions, and directories to walk into.
  mapfile -t COMPREPLY < <(compgen -f -X '!*.@(bmp|BMP|tif|TIF|tiff|TIFF|png|PNG|pbm|pgm|ppm|pnm|PBM|PGM|PPM|PNM|jpg|JPG|jpeg|JPEG)' -- "$cur"; compgen -d -- "$cur")
}
complete -o filenames -F _tonecut tonecut
