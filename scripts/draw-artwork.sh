#!/usr/bin/env bash
# Draws the product's own artwork with ImageMagick: the six banners of the
# main window (736 × 160, light and dark, 8-bit RGBA PNG) and the 512 × 512
# application icon. The results are committed; run this again after a change:
#   bash scripts/draw-artwork.sh
# Headlines use the display font the pages ship ("Ma": Smiley Sans, Debian
# fonts-smiley-sans), the smaller lines WenQuanYi Micro Hei (fonts-wqy-microhei).
set -euo pipefail
cd "$(dirname "$0")/.."
HEAD_FONT=/usr/share/fonts/truetype/smiley-sans/SmileySans-Oblique.ttf
LINE_FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
for f in "$HEAD_FONT" "$LINE_FONT"; do
  [[ -f $f ]] || { echo "missing font $f (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
done
out=web/main/assets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

W=736 H=160 R=24
# A rounded 736 × 160 card: background gradient, then a soft glow at the right.
card() { # theme file
  local top bottom glow
  if [[ $1 == light ]]; then top='#FFFFFF' bottom='#EAF2FF' glow='#D6E6FF'; else top='#30333D' bottom='#23252D' glow='#2F3B55'; fi
  convert -size ${W}x${H} gradient:"$top"-"$bottom" \
    \( -size ${W}x${H} xc:none -fill "$glow" -draw "circle 640,150 640,40" -blur 0x30 \) -composite \
    \( -size ${W}x${H} xc:black -fill white -draw "roundrectangle 0,0 $((W - 1)),$((H - 1)) $R,$R" \) \
    -alpha off -compose CopyOpacity -composite "PNG32:$2"
}

# The text colours of a theme.
ink() { [[ $1 == light ]] && echo '#1F2329' || echo '#F2F3F5'; }
soft() { [[ $1 == light ]] && echo '#5C6370' || echo '#A9AEB8'; }

# A 96 × 96 tile with rounded corners in `colour`, at (32, 32).
tile() { # colour
  echo "-fill '$1' -draw 'roundrectangle 32,32 128,128 22,22'"
}

draw() { # file theme drawing...
  local file=$1 theme=$2
  shift 2
  eval convert "$file" "$@" "PNG32:$file"
}

headline() { # theme text
  echo "-stroke none -font '$HEAD_FONT' -pointsize 40 -fill '$(ink "$1")' -annotate +164+110 '$2'"
}
line() { # theme text
  echo "-stroke none -font '$LINE_FONT' -pointsize 22 -fill '$(soft "$1")' -annotate +166+142 '$2'"
}
# The blank chip on which the page writes the shortcut text: 188 × 48 at (432, 24).
chip() {
  echo "-fill white -draw 'roundrectangle 432,24 619,71 24,24'"
}

for theme in light dark; do
  suffix=$([[ $theme == dark ]] && echo _dark || true)

  # Screenshots: an orange picture symbol.
  f="$work/banner_jt$suffix.png"
  card "$theme" "$f"
  draw "$f" "$theme" "$(tile '#FF6200')" \
    "-fill none -stroke white -strokewidth 6 -draw 'roundrectangle 52,54 108,106 8,8'" \
    "-stroke none -fill white -draw 'circle 93,68 93,74' -draw 'polygon 56,102 74,78 88,94 96,86 104,102'" \
    "$(chip)" "$(headline "$theme" 多种模式高效截图)" "$(line "$theme" 快捷截图一键搞定)"
  cp "$f" "$out/"

  # Recording: a blue video camera.
  f="$work/banner_lp$suffix.png"
  card "$theme" "$f"
  draw "$f" "$theme" "$(tile '#1B77FF')" \
    "-fill white -draw 'roundrectangle 48,60 96,100 8,8' -draw 'polygon 100,72 116,62 116,98 100,88'" \
    "-fill '#1B77FF' -draw 'circle 62,74 62,78'" \
    "$(chip)" "$(headline "$theme" '快捷「录屏」功能')" "$(line "$theme" 电脑录屏一键搞定)"
  cp "$f" "$out/"

  # The AI actions: a small window with four round symbols.
  f="$work/banner_info$suffix.png"
  card "$theme" "$f"
  win_bg=$([[ $theme == light ]] && echo white || echo '#3A3D48')
  draw "$f" "$theme" \
    "-fill '$win_bg' -stroke '#1B77FF' -strokewidth 3 -draw 'roundrectangle 24,30 140,132 12,12'" \
    "-stroke none -fill '#1B77FF' -draw 'roundrectangle 24,30 140,48 12,12' -draw 'rectangle 24,40 140,48'" \
    "-fill '#1B77FF' -draw 'circle 56,72 56,84'" "-fill '#8A5CFF' -draw 'circle 108,72 108,84'" \
    "-fill '#00B578' -draw 'circle 56,108 56,120'" "-fill '#FF8F1F' -draw 'circle 108,108 108,120'" \
    "-fill white -font '$HEAD_FONT' -pointsize 16 -annotate +50+78 文 -annotate +102+78 解 -annotate +50+114 译" \
    "-stroke white -strokewidth 2 -fill none -draw 'rectangle 102,102 114,114'" \
    "$(headline "$theme" 哪里不懂截哪里)" "$(line "$theme" 提取文字、解释、翻译)"
  cp "$f" "$out/"
done

# The application icon: a blue rounded square, white capture corners and a
# pair of scissors' eyes.
icon=icons/icon.png
convert -size 512x512 gradient:'#4DA3FF'-'#1B5FFF' \
  \( -size 512x512 xc:black -fill white -draw "roundrectangle 24,24 487,487 112,112" \) \
  -alpha off -compose CopyOpacity -composite \
  -compose over -fill none -stroke white -strokewidth 36 -draw 'stroke-linecap round' \
  -draw "polyline 120,200 120,120 200,120" -draw "polyline 312,120 392,120 392,200" \
  -draw "polyline 120,312 120,392 200,392" -draw "polyline 392,312 392,392 312,392" \
  -strokewidth 28 -draw "line 196,196 316,316" -draw "line 316,196 196,316" \
  -stroke none -fill white -draw "circle 256,256 256,274" \
  "PNG32:$icon"

identify -format '%f %wx%h %[channels]\n' "$out"/banner_*.png "$icon"
