# What the Cycles peer scripts share: the render settings that make Cycles an unbiased
# path tracer of the same depth as ours (no clamping, no glossy filter, no adaptive
# sampling, no denoising, a box pixel filter, plain linear output), the camera from an eye,
# a forward and an up vector with a horizontal field of view, and the linear image saved
# as raw float32 RGB, rows from the top; also the scene description named on Blender's
# command line and the one-node materials. Imported by cycles_cornell.py,
# cycles_interior.py and cycles_material_sheet.py (inside Blender).
import array
import json
import math
import sys

import bpy
from mathutils import Matrix, Vector


def described_scene(world_name=None, world_colour=None):
    """The description named after '--' on Blender's command line, its path, the output
    path after it, and an empty scene with its render settings; with `world_name`, a world
    of one colour (`world_colour`, else the description's "world")."""
    args = sys.argv[sys.argv.index('--') + 1:]
    with open(args[0]) as f:
        desc = json.load(f)
    scene = empty_scene(desc)
    if world_name is not None:
        world = bpy.data.worlds.new(world_name)
        world.color = tuple(world_colour if world_colour is not None else desc['world'])
        scene.world = world
    return desc, args[0], args[1], scene


def empty_scene(desc):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = desc['samples']
    scene.cycles.seed = desc.get('seed', 0)  # another seed: an accumulation independent of the others
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.cycles.max_bounces = desc['max_bounces']
    scene.cycles.diffuse_bounces = desc['max_bounces']
    scene.cycles.glossy_bounces = desc['max_bounces']
    scene.cycles.transmission_bounces = desc['max_bounces']
    scene.cycles.sample_clamp_direct = 0
    scene.cycles.sample_clamp_indirect = 0
    scene.cycles.light_sampling_threshold = 0
    scene.cycles.blur_glossy = 0
    scene.cycles.caustics_reflective = True
    scene.cycles.caustics_refractive = True
    scene.cycles.filter_type = 'BOX'
    scene.cycles.filter_width = 1.0
    scene.cycles.min_light_bounces = 0
    scene.cycles.min_transparent_bounces = 0
    scene.render.resolution_x, scene.render.resolution_y = desc['width'], desc['height']
    scene.render.resolution_percentage = 100
    if 'rows' in desc:  # [first, end) from the top: only those rows are traced, the others stay black
        first, end = desc['rows']
        scene.render.use_border = True
        scene.render.use_crop_to_border = False
        scene.render.border_min_x, scene.render.border_max_x = 0.0, 1.0
        scene.render.border_min_y, scene.render.border_max_y = 1.0 - end / desc['height'], 1.0 - first / desc['height']
    scene.view_settings.view_transform = 'Standard'
    scene.view_settings.look = 'None'
    scene.view_settings.exposure = 0
    scene.view_settings.gamma = 1
    return scene


def add_camera(scene, desc):
    camera = bpy.data.cameras.new('camera')
    camera.type = 'PERSP'
    camera.sensor_fit = 'HORIZONTAL'
    camera.angle = math.radians(desc['fov'])
    camera.clip_start = 0.001
    viewer = bpy.data.objects.new('camera', camera)
    eye, forward, up = Vector(desc['eye']), Vector(desc['forward']).normalized(), Vector(desc['up']).normalized()
    right = forward.cross(up).normalized()
    up = right.cross(forward)
    # A Blender camera looks along its -Z with +Y up.
    viewer.matrix_world = Matrix((
        (right.x, up.x, -forward.x, eye.x),
        (right.y, up.y, -forward.y, eye.y),
        (right.z, up.z, -forward.z, eye.z),
        (0, 0, 0, 1)))
    scene.collection.objects.link(viewer)
    scene.camera = viewer


def set_inputs(node, inputs):
    """Sets a shader node's `inputs` by name (a list is a colour)."""
    for key, value in inputs.items():
        node.inputs[key].default_value = tuple(value) + (1,) if isinstance(value, list) else value


def one_node(name, node_type, inputs, output_socket='BSDF'):
    """A material of one shader node of `node_type` on its surface, its `inputs` set by name
    (a list is a colour), and the material's output node, for more."""
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    nodes.clear()
    output = nodes.new('ShaderNodeOutputMaterial')
    node = nodes.new(node_type)
    set_inputs(node, inputs)
    m.node_tree.links.new(node.outputs[output_socket], output.inputs['Surface'])
    return m, node, output


def diffuse(name, albedo):
    """A Lambert material (a Diffuse BSDF of roughness 0) of the linear `albedo` (RGB)."""
    return one_node(name, 'ShaderNodeBsdfDiffuse', {'Color': list(albedo[:3]), 'Roughness': 0.0})[0]


def front_emitter(name, radiance):
    """A material whose front faces emit `radiance` (RGB) and whose back faces are black."""
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    nodes.clear()
    output = nodes.new('ShaderNodeOutputMaterial')
    e = nodes.new('ShaderNodeEmission')
    e.inputs['Color'].default_value = (radiance[0], radiance[1], radiance[2], 1)
    e.inputs['Strength'].default_value = 1.0
    geometry = nodes.new('ShaderNodeNewGeometry')
    black = nodes.new('ShaderNodeEmission')
    black.inputs['Strength'].default_value = 0.0
    mix = nodes.new('ShaderNodeMixShader')
    m.node_tree.links.new(geometry.outputs['Backfacing'], mix.inputs['Fac'])
    m.node_tree.links.new(e.outputs['Emission'], mix.inputs[1])
    m.node_tree.links.new(black.outputs['Emission'], mix.inputs[2])
    m.node_tree.links.new(mix.outputs['Shader'], output.inputs['Surface'])
    return m


def render_raw(scene, out):
    scene.render.image_settings.file_format = 'OPEN_EXR'
    scene.render.image_settings.color_depth = '32'
    scene.render.filepath = out + '.exr'
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(out + '.exr')
    w, h = image.size
    pixels = array.array('f', [0.0]) * (4 * w * h)
    image.pixels.foreach_get(pixels)
    rows = array.array('f')
    for y in range(h - 1, -1, -1):  # Blender's rows start at the bottom
        for x in range(w):
            i = 4 * (y * w + x)
            rows.extend(pixels[i:i + 3])
    with open(out, 'wb') as f:
        rows.tofile(f)
    return w, h


def render_described(scene, desc, out, tag):
    """Adds the description's camera, renders `out` and says so under `tag`."""
    add_camera(scene, desc)
    w, h = render_raw(scene, out)
    print(tag, 'written', w, h)
