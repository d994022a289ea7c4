#!/usr/bin/env bash
# Makes the README's picture: the room `make render` saved (build/render/interior.png),
# scaled to 480 pixels wide, as docs/interior.png.
set -euo pipefail
build=${1:-build}
source="$build/render/interior.png"
if [ ! -f "$source" ]; then
  echo "Run make render first: $source is missing." >&2
  exit 1
fi
mkdir -p docs
python3 - "$source" docs/interior.png <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
width = 480
height = round(image.height * width / image.width)
image.resize((width, height), Image.LANCZOS).save(sys.argv[2], optimize=True)
PY
echo "docs/interior.png from $source"
