# Renders the material sheet with Cycles from a description our test writes: triangle
# meshes, each with a Principled BSDF (or a front-only emitter), a uniform world colour and a
# camera; saves the linear image as raw float32 RGB, rows from the top.
#
# blender -b --factory-startup --python cycles_material_sheet.py -- <scene.json> <out.raw>
#
# scene.json: {"width", "height", "samples", "max_bounces", "eye", "forward", "up", "fov"
#              (horizontal, degrees), "world": [r,g,b], "meshes": [{"positions": [x,y,z,...],
#              "indices": [a,b,c,...], "emission": [r,g,b]} or {..., "principled": {input
#              name: value, ...}, "distribution": "GGX" | "MULTI_GGX"}]}; triangles are
#              counter-clockwise seen from their front.
import json
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cycles_setup  # noqa: E402

args = sys.argv[sys.argv.index('--') + 1:]
with open(args[0]) as f:
    desc = json.load(f)
out = args[1]

scene = cycles_setup.empty_scene(desc)
world = bpy.data.worlds.new('sky')
world.color = tuple(desc['world'])
scene.world = world


def principled(name, inputs, distribution):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    nodes.clear()
    output = nodes.new('ShaderNodeOutputMaterial')
    p = nodes.new('ShaderNodeBsdfPrincipled')
    p.distribution = distribution
    for key, value in inputs.items():
        p.inputs[key].default_value = tuple(value) + (1,) if isinstance(value, list) else value
    m.node_tree.links.new(p.outputs['BSDF'], output.inputs['Surface'])
    return m


for k, d in enumerate(desc['meshes']):
    p = d['positions']
    vertices = [(p[3 * i], p[3 * i + 1], p[3 * i + 2]) for i in range(len(p) // 3)]
    t = d['indices']
    faces = [(t[3 * i], t[3 * i + 1], t[3 * i + 2]) for i in range(len(t) // 3)]
    mesh = bpy.data.meshes.new('mesh%d' % k)
    mesh.from_pydata(vertices, [], faces)
    mesh.update()
    if 'emission' in d:
        mesh.materials.append(cycles_setup.front_emitter('m%d' % k, d['emission']))
    else:
        mesh.materials.append(principled('m%d' % k, d['principled'], d.get('distribution', 'GGX')))
    obj = bpy.data.objects.new('mesh%d' % k, mesh)
    scene.collection.objects.link(obj)

cycles_setup.add_camera(scene, desc)
w, h = cycles_setup.render_raw(scene, out)
print('MATERIAL SHEET written', w, h)
