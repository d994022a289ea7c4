"""The prepared scene of an export: meshes, instances, material rows, lights, camera.

translate(plugins, export_folder, check) walks the plugin blocks and returns a Scene. A
mesh is one GeomStaticMesh placed with one material: nodes that share both share the mesh
and become instances of it (shared geometry); the same geometry under another material is
a mesh of its own, because the faces carry their material rows. Hidden nodes are left out.
Vertices stay in the mesh's own space; each instance holds the node transform followed by
the export's units (vrscene_units).
"""


import numpy as np

from vrscene_cameras import translate_cameras
from vrscene_files import TEXTURE_SIZE
from vrscene_lights import KINDS as LIGHT_KINDS, Lights, mesh_light_look
from vrscene_materials import Materials, face_rows
from vrscene_units import compose, world_matrix
from vrscene_parse import Call
from vrscene_values import ValueError_, array, colour, number, ref_name, transform_rows

_QUIET = ("Settings", "RenderView", "CameraPhysical", "CameraDefault", "Filter", "RenderChannel", "Mtl", "BRDF",
          "Tex", "Bitmap", "UVW", "Color")


class Mesh:
    def __init__(self, positions, indices, rows, uvs=None):
        self.positions = positions  # (V, 3) float32
        self.indices = indices      # (T, 3) uint32
        self.rows = rows            # (T,) uint32 material rows
        self.uvs = uvs              # (T, 3, 2) float32 texture coordinates of the corners, or None


class Scene:
    def __init__(self):
        self.meshes = []
        self.instances = []         # (mesh index, 3 x 4 rows, node name)
        self.materials = None
        self.lights = None
        self.camera = None          # dict name, eye, forward, up, fov (horizontal degrees), lighting
        self.cameras = []           # the export's other cameras, as the project's saved cameras
        self.width, self.height = 640, 480
        self.issues = []
        self.unknown = {}           # plugin type -> count, for types nothing translates


class GeometryError(Exception):
    pass


def _mesh_arrays(plugin):
    p = plugin.params
    try:
        vertices = array(p.get("vertices"))
        faces = array(p.get("faces"))
    except ValueError_ as e:
        raise GeometryError("mesh %s: %s" % (plugin.name, e))
    if vertices is None or faces is None or len(vertices) == 0 or len(faces) == 0:
        return None
    vertices = np.ascontiguousarray(vertices, dtype=np.float32).reshape(-1, 3)
    faces = np.asarray(faces)
    if faces.size % 3:
        raise GeometryError("mesh %s has %d face indices, not three per triangle" % (plugin.name, faces.size))
    if faces.min() < 0 or faces.max() >= len(vertices):
        raise GeometryError("mesh %s has a face index beyond its %d vertices" % (plugin.name, len(vertices)))
    return vertices, faces.astype(np.uint32).reshape(-1, 3)


def _channel_uvs(plugin, channel, face_count):
    """The corners' (u, v) of one map channel of a mesh (a List(index, uvw, faces))."""
    try:
        uvw = array(channel.args[1])
        corners = array(channel.args[2])
    except ValueError_ as e:
        raise GeometryError("mesh %s: %s" % (plugin.name, e))
    if uvw is None or corners is None or len(uvw) == 0:
        return None
    uvw = np.asarray(uvw, dtype=np.float32).reshape(-1, 3)
    corners = np.asarray(corners, dtype=np.int64).reshape(-1)
    if corners.size != 3 * face_count or corners.min() < 0 or corners.max() >= len(uvw):
        raise GeometryError("mesh %s has map channel faces that do not match its %d faces" % (plugin.name, face_count))
    return uvw[corners, :2].reshape(face_count, 3, 2)


def _mesh_uvs(plugin, rows, channel_of, missing):
    """The corners' (u, v) of each face from the map channel its row reads (channel_of(row)):
    the mesh's channel of that index; channel 0 or 1 without one of that index is the first
    listed. A face whose channel the mesh lacks reads the first listed, and missing(channel)
    says so. None when the mesh has no map channel."""
    channels = plugin.params.get("map_channels")
    if not isinstance(channels, Call) or not channels.args:
        return None
    listed = [c for c in channels.args if isinstance(c, Call) and len(c.args) >= 3]
    if not listed:
        return None
    by_index = {}
    for c in listed:
        index = number(c.args[0], None)
        if index is not None:
            by_index.setdefault(int(index), c)
    face_count = len(rows)
    wanted = {int(r): channel_of(int(r)) for r in np.unique(rows)}
    decoded = {}
    uvs = None
    for row, index in wanted.items():
        source = by_index.get(index)
        if source is None:
            if index not in (0, 1):
                missing(index)
            source = listed[0]
        if id(source) not in decoded:
            decoded[id(source)] = _channel_uvs(plugin, source, face_count)
        chosen = decoded[id(source)]
        if chosen is None:
            continue
        if uvs is None:
            uvs = np.zeros((face_count, 3, 2), dtype=np.float32)
        where = rows == row
        uvs[where] = chosen[where]
    return uvs


def _face_ids(plugin):
    """The material ids of the faces, decoded only for a multi-material."""
    try:
        return array(plugin.params.get("face_mtlIDs")) if "face_mtlIDs" in plugin.params else None
    except ValueError_ as e:
        raise GeometryError("mesh %s: %s" % (plugin.name, e))


def _geometry_plugin(by_name, name):
    seen = set()
    while name in by_name and name not in seen:
        seen.add(name)
        plugin = by_name[name]
        if plugin.type == "GeomStaticMesh":
            return plugin
        if plugin.type == "GeomStaticSmoothedMesh":
            name = ref_name(plugin.params.get("mesh"))
            continue
        return plugin
    return None


def translate(plugins, export_folder, check=lambda: None, progress=lambda f: None):
    scene = Scene()
    by_name = {p.name: p for p in plugins}
    world, scale = world_matrix(plugins)
    materials = Materials(plugins, export_folder, scale)
    lights = Lights(world, scale, plugins)
    scene.materials, scene.lights = materials, lights
    mesh_cache = {}      # geometry name -> arrays
    mesh_of = {}         # (geometry, material) -> mesh index
    nodes = [p for p in plugins if p.type == "Node"]
    for n, node in enumerate(nodes):
        if n % 64 == 0:
            check()
            progress(n / max(len(nodes), 1))
        if not number(node.params.get("visible"), 1):
            continue
        geometry_name = ref_name(node.params.get("geometry"))
        geometry = _geometry_plugin(by_name, geometry_name)
        if geometry is None:
            scene.issues.append(_scene_issue(node.name, "the node names no geometry the export defines"))
            continue
        if geometry.type != "GeomStaticMesh":
            scene.unknown[geometry.type] = scene.unknown.get(geometry.type, 0) + 1
            continue
        material_name = ref_name(node.params.get("material")) or ""
        key = (geometry.name, material_name)
        if key not in mesh_of:
            if geometry.name not in mesh_cache:
                mesh_cache[geometry.name] = _mesh_arrays(geometry)
            arrays = mesh_cache[geometry.name]
            if arrays is None:
                mesh_of[key] = None
            else:
                vertices, faces = arrays
                resolved = materials.resolve(material_name)
                ids = _face_ids(geometry) if resolved[0] == "multi" else None
                rows = face_rows(resolved, ids, len(faces), materials, node.name)
                missing = lambda index: scene.issues.append(dict(_scene_issue(
                    node.name, "the mesh has no map channel %d" % index), fallback="the first map channel"))
                uvs = _mesh_uvs(geometry, rows, materials.channel, missing)
                scene.meshes.append(Mesh(vertices, faces, rows, uvs))
                mesh_of[key] = len(scene.meshes) - 1
        mesh = mesh_of[key]
        if mesh is None:
            continue
        local = transform_rows(node.params.get("transform"))
        if local is None:
            local = np.hstack([np.eye(3), np.zeros((3, 1))])
        scene.instances.append((mesh, compose(world, local), node.name))
        for r in np.unique(scene.meshes[mesh].rows)[:64]:
            materials.rows[int(r) - 1].objects.append(node.name)
    for plugin in plugins:
        if plugin.type in LIGHT_KINDS:
            lights.add(plugin, materials)
        elif plugin.type == "LightMesh":
            _mesh_light(scene, plugin, by_name, world, materials)
        elif plugin.type == "SettingsOutput":
            scene.width = int(number(plugin.params.get("img_width"), scene.width)) or scene.width
            scene.height = int(number(plugin.params.get("img_height"), scene.height)) or scene.height
        elif plugin.type.startswith("Light"):
            scene.issues.append(_scene_issue(plugin.name, "%s is not translated" % plugin.type, "unsupported"))
        elif plugin.type not in ("Node", "GeomStaticMesh", "GeomStaticSmoothedMesh") and \
                not plugin.type.startswith(_QUIET):
            scene.unknown[plugin.type] = scene.unknown.get(plugin.type, 0) + 1
    if lights.environment is None:
        for plugin in plugins:
            if plugin.type == "SettingsEnvironment":
                rgb = colour(plugin.params.get("gi_color")) or colour(plugin.params.get("bg_color"))
                if rgb:
                    lights.environment = rgb
    materials.load_layers(TEXTURE_SIZE)
    scene.camera, scene.cameras, camera_issues = translate_cameras(plugins, world, scale)
    scene.issues.extend(camera_issues)
    for kind, count in sorted(scene.unknown.items()):
        scene.issues.append(_scene_issue(kind, "%d %s block%s not translated" % (count, kind, "" if count == 1 else
                                                                                  "s"), "unsupported"))
    return scene


def _mesh_light(scene, plugin, by_name, world, materials):
    """A LightMesh: its geometry placed by its transform, every face of an emitting row."""
    p = plugin.params
    if not number(p.get("enabled"), 1):
        return
    geometry = _geometry_plugin(by_name, ref_name(p.get("geometry")))
    arrays = _mesh_arrays(geometry) if geometry is not None and geometry.type == "GeomStaticMesh" else None
    if arrays is None:
        scene.issues.append(_scene_issue(plugin.name, "the mesh light names no mesh the export defines",
                                         "unsupported"))
        return
    vertices, faces = arrays
    local = transform_rows(p.get("transform"))
    placed = compose(world, local if local is not None else np.hstack([np.eye(3), np.zeros((3, 1))]))
    corners = vertices.astype(np.float64) @ placed[:, :3].T + placed[:, 3]
    a, b, c = corners[faces[:, 0]], corners[faces[:, 1]], corners[faces[:, 2]]
    area = float(np.linalg.norm(np.cross(b - a, c - a), axis=1).sum() / 2)
    row = materials.row(plugin.name, mesh_light_look(plugin, area))
    for parameter in ("tex", "doubleSided", "invisible"):
        if number(p.get(parameter), 0) if parameter != "tex" else ref_name(p.get(parameter)):
            scene.issues.append(_scene_issue(plugin.name, "the mesh light's %s is not translated" % parameter))
    scene.meshes.append(Mesh(vertices, faces, np.full(len(faces), row, dtype=np.uint32)))
    scene.instances.append((len(scene.meshes) - 1, placed, plugin.name))
    materials.rows[row - 1].objects.append(plugin.name)


def _scene_issue(name, reason, severity="scene"):
    return {"material": name, "severity": severity, "stage": "geometry", "reason": reason, "fallback": "constant"}
