"""Bitmaps of an export's materials: the albedo layers they fill and their compression.

bitmap_of(materials, material, tex) turns a TexBitmap over a BitmapBuffer into a Bitmap (the
image file and its placement from the UVWGenChannel's uvw_transform: u' = a u + b v + c,
v' = d u + e v + f) or None, with an issue for what it cannot carry. layer_words(path, size)
is the image as one albedo layer (load_layers reads them all, in parallel) (size x size RGBA8 words, sRGB, rows top first): an 8-bit
file as sRGB unless its BitmapBuffer says linear (color_space 0) or gamma (1); an OpenEXR
file as linear.
face_words(uvs, rows, placements) packs the corners' texture coordinates into the face
records' words 0-2 (binary16 s low, t high; t = 1 - v, since layer rows run top first).

surface_words(normal, height, size, gloss) is one surface layer of a normal map and a height
or a roughness map. gloss_values(bitmap, as_roughness) is a glossiness (or roughness) map's
roughness in 0..1, its values made linear by the bitmap's colour space as a colour's are;
linear_rgb(bitmap, size) is a bitmap's linear colour (a reflection map's texels);
with_alpha(layer, bitmap, size) puts an opacity map into an albedo layer's alpha.

compress(folder, run, k4texc, previous) runs the project's texture compressor on the prepared
folder as a child with an argument array, reports its progress as the "textures" stage, and
then keeps materials.bin BC-only (head and face records; its time kept, as the cache records
it). The cache gets its layer hash index; given an earlier cache of the same export with one,
the compressor copies the layers whose texels did not change and encodes only the others.
"""

import json
import os
import subprocess
import tempfile

import numpy as np

from vrscene_values import colour, number, ref_name, transform_rows

IDENTITY = (1.0, 0.0, 0.0, 0.0, 1.0, 0.0)


class Bitmap:
    def __init__(self, path, placement=IDENTITY, gamma=None, channel=1):
        self.path = path
        self.placement = placement
        self.channel = channel  # the UVWGenChannel's uvw_channel: the mesh's map channel it reads
        self.triplanar = None   # (scale per metre, blend) of a projection along the world axes, or None
        self.gamma = gamma      # the exponent that makes the file's values linear; None: sRGB
        self.layer = None       # its albedo layer words, once load_layers has read it
        self.mean = None        # the layer's mean linear colour


def load_layers(bitmaps, size):
    """Reads the bitmaps' albedo layers, each file once, on worker threads (the image library
    decodes and resamples outside the interpreter lock); returns the paths that could not be
    read, whose bitmaps keep no layer."""
    from concurrent.futures import ThreadPoolExecutor
    unique = {}
    for b in bitmaps:
        unique.setdefault((b.path, b.gamma), []).append(b)

    def read(key):
        try:
            words = layer_words(unique[key][0], size)
        except Exception:
            return key, None, None
        return key, words, layer_mean(words)

    failed = set()
    workers = max(1, min(os.cpu_count() or 1, 8, len(unique)))
    with ThreadPoolExecutor(workers) as pool:
        for key, words, mean in pool.map(read, list(unique)):
            if words is None:
                failed.add(key[0])
            for b in unique[key]:
                b.layer, b.mean = words, mean
    return failed


def layer_mean(words):
    """The mean linear colour of an albedo layer (sRGB words), from 8 x 8 texel blocks."""
    side = int(round(len(words) ** 0.5))
    texels = words.view(np.uint8).reshape(side, side, 4)[..., :3]
    step = max(side // 64, 1)
    blocks = texels[:side - side % step, :side - side % step].reshape(side // step, step, side // step, step, 3)
    srgb = blocks.mean(axis=(1, 3)) / 255.0
    linear = np.where(srgb <= 0.04045, srgb / 12.92, ((srgb + 0.055) / 1.055) ** 2.4)
    return tuple(float(c) for c in linear.reshape(-1, 3).mean(axis=0))


def bitmap_of(materials, material, tex):
    buffer = materials.by_name.get(ref_name(tex.params.get("bitmap")))
    path = buffer.params.get("file") if buffer is not None else None
    if not isinstance(path, str) or not path:
        return None
    full = path if os.path.isabs(path) else os.path.join(materials.folder, path)
    if not os.path.isfile(full):
        return None
    # color_space 0 linear, 1 the file's values raised to gamma, 2 sRGB (8-bit files);
    # floating-point files hold linear values.
    space = int(number(buffer.params.get("color_space"), 2))
    gamma = None
    if full.lower().endswith(".exr") or space == 0:
        gamma = 1.0
    elif space == 1:
        gamma = number(buffer.params.get("gamma"), 2.2) or 1.0
    placement = IDENTITY
    channel = 1
    uvwgen = materials.by_name.get(ref_name(tex.params.get("uvwgen")))
    if uvwgen is not None and uvwgen.type == "UVWGenRandomizer":
        # Its input places the bitmap; the variation itself stays out.
        materials.dropped(material, uvwgen.type, "uvwgen", "the random UVW variation of %s is not translated" %
                          uvwgen.name, "the placement of its input")
        uvwgen = materials.by_name.get(ref_name(uvwgen.params.get("input")))
    if uvwgen is not None:
        if uvwgen.type == "UVWGenChannel":
            rows = transform_rows(uvwgen.params.get("uvw_transform"))
            if rows is not None:
                placement = (rows[0, 0], rows[0, 1], rows[0, 3], rows[1, 0], rows[1, 1], rows[1, 3])
            channel = int(number(uvwgen.params.get("uvw_channel"), 1))
        else:
            materials.dropped(material, tex.type, "uvwgen", "%s placement is not translated" % uvwgen.type,
                              "the first map channel")
    for parameter, neutral in (("invert", 0), ("color_mult", None), ("color_offset", None), ("tile", 1),
                               ("alpha_from_intensity", 0)):
        value = tex.params.get(parameter)
        if value is None:
            continue
        changed = value != neutral if neutral is not None else _not_identity(parameter, value)
        if changed:
            materials.dropped(material, tex.type, parameter, "the bitmap's %s is not translated" % parameter,
                              "the bitmap as its file holds it")
    return Bitmap(full, tuple(float(v) for v in placement), gamma, channel)


def _not_identity(parameter, value):
    rgb = colour(value)
    if rgb is None:
        return ref_name(value) is not None
    return any(abs(c - (1.0 if parameter == "color_mult" else 0.0)) > 1e-6 for c in rgb)


def layer_words(bitmap, size):
    from PIL import Image
    if bitmap.path.lower().endswith(".exr"):
        from texture_cache import read_exr_linear
        linear = read_exr_linear(bitmap.path)
        rgba = np.ones(linear.shape[:2] + (4,), dtype=np.float32)
        rgba[..., :linear.shape[2]] = linear
        planes = [Image.fromarray(rgba[..., c].astype(np.float32), "F").resize((size, size), Image.LANCZOS)
                  for c in range(4)]
        values = np.stack([np.asarray(p, dtype=np.float32) for p in planes], axis=-1)
        return _encode(values)
    with Image.open(bitmap.path) as image:
        rgba = image.convert("RGBA").resize((size, size), Image.LANCZOS, reducing_gap=3.0)
        texels = np.asarray(rgba, dtype=np.uint8)
    if bitmap.gamma is None:
        return np.ascontiguousarray(texels).view("<u4").reshape(-1)
    values = texels.astype(np.float32) / 255.0
    values[..., :3] = values[..., :3] ** bitmap.gamma
    return _encode(values)


FLAT_SURFACE = 0xFFFF8080  # normal (0, 0, 1), height 1


def srgb_linear(v):
    """Linear values of sRGB-encoded values in 0..1."""
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_rgb(bitmap, size):
    """A bitmap's linear colour (size x size x 3, 0..1, rows top first) in its colour space."""
    from PIL import Image
    with Image.open(bitmap.path) as image:
        rgb = np.asarray(image.convert("RGB").resize((size, size), Image.LANCZOS), dtype=np.float64) / 255.0
    return srgb_linear(rgb) if bitmap.gamma is None else rgb ** bitmap.gamma


def with_alpha(layer, bitmap, size):
    """An albedo layer's words with their alpha the bitmap's linear luminance (an opacity map)."""
    texels = np.array(layer, dtype="<u4").view(np.uint8).reshape(size, size, 4)
    texels[..., 3] = np.round(np.clip(gloss_values(bitmap, True, size), 0.0, 1.0) * 255.0).astype(np.uint8)
    return texels.view("<u4").reshape(-1)


def gloss_values(bitmap, as_roughness, size=None):
    from PIL import Image
    with Image.open(bitmap.path) as image:
        grey = image.convert("L")
        if size is not None:
            grey = grey.resize((size, size), Image.LANCZOS)
        values = np.asarray(grey, dtype=np.float64) / 255.0
    values = srgb_linear(values) if bitmap.gamma is None else values ** bitmap.gamma
    return values if as_roughness else 1.0 - values


def surface_words(normal, height, size, gloss=None):
    """One surface layer: RGB the tangent-space normal of `normal` (green turned over, since
    the layer's t runs against the map's v), A the height of `height` (its luminance), taken
    as data without a colour space, or else the roughness of `gloss` (a glossiness or
    roughness map, see gloss_values)."""
    from PIL import Image
    texels = np.empty((size, size, 4), dtype=np.uint8)
    texels[...] = (128, 128, 255, 255)
    if normal is not None:
        with Image.open(normal.path) as image:
            rgb = np.asarray(image.convert("RGB").resize((size, size), Image.LANCZOS), dtype=np.uint8)
        texels[..., :3] = rgb
        texels[..., 1] = 255 - rgb[..., 1]
    if height is not None:
        with Image.open(height.path) as image:
            texels[..., 3] = np.asarray(image.convert("L").resize((size, size), Image.LANCZOS), dtype=np.uint8)
    elif gloss is not None:
        texels[..., 3] = np.round(np.clip(gloss_values(gloss[0], gloss[1], size), 0.0, 1.0) * 255.0).astype(np.uint8)
    return np.ascontiguousarray(texels).view("<u4").reshape(-1)


def _encode(values):
    """RGBA8 sRGB words of linear colour values in 0..1, alpha kept as it is."""
    c = np.clip(values, 0.0, 1.0)
    rgb = c[..., :3]
    c[..., :3] = np.where(rgb <= 0.0031308, 12.92 * rgb, 1.055 * np.power(rgb, 1 / 2.4) - 0.055)
    texels = (c * 255 + 0.5).astype(np.uint8)
    return np.ascontiguousarray(texels).view("<u4").reshape(-1)


def face_words(uvs, rows, placements):
    """(T, 3) words of the corners' coordinates; placements is (R + 1, 6), row-indexed."""
    p = placements[rows]                                      # (T, 6)
    u, v = uvs[:, :, 0], uvs[:, :, 1]                         # (T, 3)
    s = p[:, 0:1] * u + p[:, 1:2] * v + p[:, 2:3]
    t = p[:, 3:4] * u + p[:, 4:5] * v + p[:, 5:6]
    s16 = s.astype(np.float16).view(np.uint16).astype(np.uint32)
    t16 = (1.0 - t).astype(np.float16).view(np.uint16).astype(np.uint32)
    return s16 | (t16 << 16)


def locate_k4texc():
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "..", "..", "bin", "k4texc"), os.path.join(here, "k4texc")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    return None


def compress(folder, run, k4texc, previous=None, begin=0.6, end=0.78):
    """materials.k4bc from the folder's albedo layers; raises RuntimeError with its last words."""
    threads = str(max(1, min(os.cpu_count() or 1, 8)))
    args = [k4texc, folder, "--threads", threads, "--no-analyze", "--hash-index"]
    if previous:
        args += ["--reuse", previous]
    report = tempfile.TemporaryFile()
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=report, stderr=subprocess.PIPE)
    tail = []
    try:
        for raw in child.stderr:
            line = raw.decode("utf-8", "replace").strip()
            run.log("k4texc: " + line)
            tail = (tail + [line])[-4:]
            done = _layers_done(line)
            if done is not None:
                run.stage("textures", begin + (end - begin) * done)
    except BaseException:
        child.kill()
        child.wait()
        raise
    code = child.wait()
    if code != 0:
        raise RuntimeError("the texture compressor ended with code %d (%s)" % (code, " / ".join(tail)))
    _log_reuse(run, report)
    _keep_bc_only(folder)
    run.stage("textures", end)


def _log_reuse(run, report):
    report.seek(0)
    try:
        value = json.loads(report.read().decode("utf-8", "replace"))
    except ValueError:
        return
    if isinstance(value, dict) and "reused_layers" in value:
        run.log("textures: %s of %s layers copied from the earlier cache" % (value["reused_layers"], value.get("layers")))


def _layers_done(line):
    if line == "albedo pass":
        return 0.0
    if line.endswith(" layers") and "/" in line:
        done, _, count = line[:-len(" layers")].partition("/")
        if done.isdigit() and count.isdigit() and int(count):
            return int(done) / int(count)
    return None


def _keep_bc_only(folder):
    path = os.path.join(folder, "materials.bin")
    st = os.stat(path)
    with open(path, "r+b") as f:
        head = f.read(16)
        faces = int.from_bytes(head[4:8], "little")
        f.truncate(16 + 16 * faces)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
