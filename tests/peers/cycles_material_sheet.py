# Renders the material sheet with Cycles from a description our test writes: triangle
# meshes, each with a Principled BSDF (or a front-only emitter), a uniform world colour and a
# camera; saves the linear image as raw float32 RGB, rows from the top.
#
# blender -b --factory-startup --python cycles_material_sheet.py -- <scene.json> <out.raw>
#
# scene.json: {"width", "height", "samples", "max_bounces", "eye", "forward", "up", "fov"
#              (horizontal, degrees), "world": [r,g,b], "rows": [first, end] (optional: only
#              those rows, from the top, are rendered), "meshes": [{"positions": [x,y,z,...],
#              "indices": [a,b,c,...], "emission": [r,g,b]} or {..., "principled": {input
#              name: value, ...}, "distribution": "GGX" | "MULTI_GGX", "absorption":
#              {Volume Absorption input name: value, ...} (optional: the inside absorbs),
#              "image": path and "uvs": [u, v, ...] (optional: the base colour is that sRGB
#              image, closest texel, read at these coordinates, one pair per triangle corner)} or
#              {..., "added": [{"node": shader node type, "inputs": {...}}, ...]} (the sum of
#              those shaders)]};
#              triangles are counter-clockwise seen from their front. Anisotropic lobes take
#              Cycles' default tangent, round the object's z axis.
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cycles_setup  # noqa: E402

desc, _, out, scene = cycles_setup.described_scene('sky')


def principled(name, inputs, distribution, absorption, image=None):
    m, p, output = cycles_setup.one_node(name, 'ShaderNodeBsdfPrincipled', inputs)
    p.distribution = distribution
    if image:
        texture = m.node_tree.nodes.new('ShaderNodeTexImage')
        texture.image = bpy.data.images.load(image)
        texture.image.colorspace_settings.name = 'sRGB'
        texture.interpolation = 'Closest'
        m.node_tree.links.new(texture.outputs['Color'], p.inputs['Base Color'])
    if absorption:
        v = m.node_tree.nodes.new('ShaderNodeVolumeAbsorption')
        cycles_setup.set_inputs(v, absorption)
        m.node_tree.links.new(v.outputs['Volume'], output.inputs['Volume'])
    return m


def added(name, shaders):
    m, first, output = cycles_setup.one_node(name, shaders[0]['node'], shaders[0]['inputs'])
    total = first.outputs['BSDF']
    for more in shaders[1:]:
        node = m.node_tree.nodes.new(more['node'])
        cycles_setup.set_inputs(node, more['inputs'])
        add = m.node_tree.nodes.new('ShaderNodeAddShader')
        m.node_tree.links.new(total, add.inputs[0])
        m.node_tree.links.new(node.outputs['BSDF'], add.inputs[1])
        total = add.outputs['Shader']
    m.node_tree.links.new(total, output.inputs['Surface'])
    return m


for k, d in enumerate(desc['meshes']):
    p = d['positions']
    vertices = [(p[3 * i], p[3 * i + 1], p[3 * i + 2]) for i in range(len(p) // 3)]
    t = d['indices']
    faces = [(t[3 * i], t[3 * i + 1], t[3 * i + 2]) for i in range(len(t) // 3)]
    mesh = bpy.data.meshes.new('mesh%d' % k)
    mesh.from_pydata(vertices, [], faces)
    mesh.update()
    if 'uvs' in d:
        layer = mesh.uv_layers.new(name='uv')
        uv = d['uvs']
        for polygon in mesh.polygons:
            for corner, loop in enumerate(polygon.loop_indices):
                at = 3 * polygon.index + corner
                layer.data[loop].uv = (uv[2 * at], uv[2 * at + 1])
    if 'emission' in d:
        mesh.materials.append(cycles_setup.front_emitter('m%d' % k, d['emission']))
    elif 'added' in d:
        mesh.materials.append(added('m%d' % k, d['added']))
    else:
        mesh.materials.append(principled('m%d' % k, d['principled'], d.get('distribution', 'GGX'), d.get('absorption'),
                                         d.get('image')))
    obj = bpy.data.objects.new('mesh%d' % k, mesh)
    scene.collection.objects.link(obj)

cycles_setup.render_described(scene, desc, out, 'MATERIAL SHEET')
