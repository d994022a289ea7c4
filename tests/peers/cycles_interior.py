# Renders the peer bench's interior with Cycles from the description bench/interior_scene
# writes, and saves the linear image as raw float32 RGB, rows from the top.
#
# blender -b --factory-startup --python cycles_interior.py -- <scene.json> <out.raw>
#
# Beside scene.json: meshes.bin (per mesh float32 positions, uint32 index triples and, for
# the painting, float32 texture coordinates, at the byte offsets scene.json names),
# sky.bin (the sky table, 1024 x 512 RGBA float32 from the zenith down, azimuth from -x
# through -y: our renderer's layout) and painting.bin (the bitmap, linear RGBA float32,
# row 0 at texture v = 0).
#
# Materials as our renderer shades them: Lambert rows are Diffuse BSDFs of roughness 0; the
# floor is a Principled BSDF with a black base whose GGX specular lobe reflects by the
# dielectric Fresnel factor of the index at the microfacet normal (specular = F0 / 0.08, no
# tint, so Cycles' Fresnel interpolation is the dielectric factor itself) and alpha =
# roughness^2; glass is a sharp Glass BSDF; the lights are quads that emit from their
# front; the sun is a sun lamp of that irradiance and angle; the sky is the table as an
# equirectangular world texture read without filtering.
import array
import math
import os
import sys

import bpy
from mathutils import Vector

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cycles_setup  # noqa: E402

desc, described, out, scene = cycles_setup.described_scene()
folder = os.path.dirname(os.path.abspath(described))


def numbers(code, path, offset, count):
    """`count` little-endian values of the array type `code` from `path` at byte `offset`."""
    a = array.array(code)
    with open(path, 'rb') as f:
        f.seek(offset)
        a.fromfile(f, count)
    return a


def floats(path, offset, count):
    return numbers('f', path, offset, count)


def uints(path, offset, count):
    return numbers('I', path, offset, count)


def node_material(name):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes.clear()
    return m, m.node_tree.nodes, m.node_tree.links, m.node_tree.nodes.new('ShaderNodeOutputMaterial')


def image(name, path, width, height, pixels_in_order):
    data = floats(path, 0, 4 * width * height)
    if not pixels_in_order:
        data.reverse()  # the sky: Blender's texel (i, j) from the bottom left is ours turned by half a turn
        for k in range(0, len(data), 4):  # and each texel's channels back in RGBA order
            data[k:k + 4] = array.array('f', reversed(data[k:k + 4]))
    img = bpy.data.images.new(name, width, height, alpha=True, float_buffer=True)
    img.colorspace_settings.name = 'Linear'
    img.pixels.foreach_set(data)
    img.pack()
    return img


def material(row, spec):
    kind = spec['kind']
    if kind == 'lambert':
        return cycles_setup.diffuse('row%s' % row, spec['albedo'])
    m, nodes, links, output = node_material('row%s' % row)
    if kind == 'painting':
        d = nodes.new('ShaderNodeBsdfDiffuse')
        d.inputs['Roughness'].default_value = 0.0
        t = nodes.new('ShaderNodeTexImage')
        t.image = image('painting', os.path.join(folder, 'painting.bin'), spec['size'], spec['size'], True)
        t.interpolation = 'Linear'
        t.extension = 'EXTEND'
        links.new(t.outputs['Color'], d.inputs['Color'])
        links.new(d.outputs['BSDF'], output.inputs['Surface'])
    elif kind == 'floor':
        p = nodes.new('ShaderNodeBsdfPrincipled')
        p.distribution = 'GGX'
        p.inputs['Base Color'].default_value = (0, 0, 0, 1)
        f0 = ((spec['ior'] - 1) / (spec['ior'] + 1)) ** 2
        p.inputs['Specular'].default_value = f0 / 0.08
        p.inputs['Specular Tint'].default_value = 0.0
        p.inputs['Roughness'].default_value = spec['roughness']
        p.inputs['Metallic'].default_value = 0.0
        p.inputs['Sheen'].default_value = 0.0
        p.inputs['Clearcoat'].default_value = 0.0
        p.inputs['Transmission'].default_value = 0.0
        p.inputs['Subsurface'].default_value = 0.0
        links.new(p.outputs['BSDF'], output.inputs['Surface'])
    elif kind == 'glass':
        g = nodes.new('ShaderNodeBsdfGlass')
        g.distribution = 'SHARP'
        g.inputs['Color'].default_value = (1, 1, 1, 1)
        g.inputs['IOR'].default_value = spec['ior']
        links.new(g.outputs['BSDF'], output.inputs['Surface'])
    else:
        raise SystemExit('unknown material kind %s' % kind)
    return m


materials = {row: material(row, spec) for row, spec in desc['materials'].items()}
geometry = os.path.join(folder, 'meshes.bin')
meshes = []
for k, m in enumerate(desc['meshes']):
    (p_offset, vertices), (i_offset, triangles) = m['positions'], m['indices']
    mesh = bpy.data.meshes.new('mesh%d' % k)
    mesh.vertices.add(vertices)
    mesh.vertices.foreach_set('co', floats(geometry, p_offset, 3 * vertices))
    mesh.loops.add(3 * triangles)
    mesh.loops.foreach_set('vertex_index', uints(geometry, i_offset, 3 * triangles))
    mesh.polygons.add(triangles)
    mesh.polygons.foreach_set('loop_start', array.array('i', range(0, 3 * triangles, 3)))
    mesh.polygons.foreach_set('loop_total', array.array('i', [3]) * triangles)
    if 'uvs' in m:
        uv = floats(geometry, m['uvs'], 2 * vertices)
        layer = mesh.uv_layers.new(name='uv')
        corner = uints(geometry, i_offset, 3 * triangles)
        layer.data.foreach_set('uv', array.array('f', (uv[2 * v + c] for v in corner for c in (0, 1))))
    mesh.update()
    mesh.validate()
    mesh.materials.append(materials[str(m['row'])])
    meshes.append(mesh)
for k, i in enumerate(desc['instances']):
    obj = bpy.data.objects.new('object%d' % k, meshes[i['mesh']])  # instances share their mesh
    obj.location = Vector(i['at'])
    scene.collection.objects.link(obj)

for k, light in enumerate(desc['lights']):
    mesh = bpy.data.meshes.new('light%d' % k)
    mesh.from_pydata([tuple(c) for c in light['corners']], [], [(0, 1, 2, 3)])
    mesh.update()
    r = light['radiance']
    mesh.materials.append(cycles_setup.front_emitter('light%d' % k, (r, r, r)))
    obj = bpy.data.objects.new('light%d' % k, mesh)
    scene.collection.objects.link(obj)

sun = desc['sun']
lamp = bpy.data.lights.new('sun', 'SUN')
e = sun['irradiance']
peak = max(e)
lamp.color = (e[0] / peak, e[1] / peak, e[2] / peak)
lamp.energy = peak  # W/m^2 on a plane facing the sun
lamp.angle = math.radians(2 * sun['radius_degrees'])
lamp.cycles.cast_shadow = True
sun_object = bpy.data.objects.new('sun', lamp)
towards = Vector(sun['towards']).normalized()
# A sun lamp shines along its -Z.
sun_object.rotation_mode = 'QUATERNION'
sun_object.rotation_quaternion = towards.to_track_quat('Z', 'Y')
scene.collection.objects.link(sun_object)

sky = desc['sky']
world = bpy.data.worlds.new('sky')
world.use_nodes = True
nodes, links = world.node_tree.nodes, world.node_tree.links
nodes.clear()
background = nodes.new('ShaderNodeBackground')
background.inputs['Strength'].default_value = sky['intensity']
texture = nodes.new('ShaderNodeTexEnvironment')
texture.image = image('sky', os.path.join(folder, 'sky.bin'), sky['width'], sky['height'], False)
texture.interpolation = 'Closest'
texture.projection = 'EQUIRECTANGULAR'
links.new(texture.outputs['Color'], background.inputs['Color'])
links.new(background.outputs['Background'], nodes.new('ShaderNodeOutputWorld').inputs['Surface'])
world.cycles.sampling_method = 'MANUAL'
world.cycles.sample_map_resolution = 1024
scene.world = world

cycles_setup.render_described(scene, desc, out, 'INTERIOR')
