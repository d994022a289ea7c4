"""The cameras of an export as the project's camera, its lens and exposure, and its saved cameras.

The main camera is the first RenderView, placed by its transform (local -z forward, +y up),
its fov the angle across the image's width. Its lens is the first CameraPhysical that has
no transform of its own. A CameraPhysical with a transform is a camera of its own, and so is
every RenderView after the first: each becomes a saved camera of the project, named as its
plugin (without a RenderView, the first of them is the main camera).

What a CameraPhysical gives (lengths in the export's units, turned into metres):
    focal_length, film_width, zoom_factor   the field of view: 2 atan(film / (2 focal zoom)),
    (specify_fov, fov)                      or the fov itself when specify_fov is on
    exposure, ISO, f_number, shutter_speed  physical exposure (exposure 1): the lens words
                                            exposureMode 1, physicalIso, physicalFNumber and
                                            physicalShutter (1/s)
    white_balance                           white balance at the colour temperature whose
                                            light the colour is (tint 0)
    vignetting                              the vignetting amount
    use_dof, focus_distance (specify_focus, depth of field: enabled, f-number, focus distance
    target_distance), blades_enable,        (the target distance unless specify_focus), blades
    blades_num, blades_rotation             and their rotation in degrees
A RenderView with orthographic on is an orthographic camera of orthographicWidth across the
image. Parameters the project has no word for (lens shift, distortion, a film type other
than still) are one scene issue each.
"""

import math

import numpy as np

from vrscene_bitmaps import srgb_linear
from vrscene_units import compose, direction, point, unit
from vrscene_values import colour, number, transform_rows, within

_PLACED = ("RenderView", "CameraPhysical")


def _pose(m):
    return {"eye": [float(c) for c in point(m, (0, 0, 0))],
            "forward": [float(c) for c in unit(direction(m, (0, 0, -1)))],
            "up": [float(c) for c in unit(direction(m, (0, 1, 0)))]}


def _fov(pp, horizontal):
    if number(pp.get("specify_fov"), 0):
        return number(pp.get("fov"), horizontal)
    if number(pp.get("focal_length"), 0) > 0:
        film = number(pp.get("film_width"), 36.0)
        zoom = number(pp.get("zoom_factor"), 1.0) or 1.0
        return 2 * math.atan(film / (2 * number(pp.get("focal_length")) * zoom))
    return horizontal


def _blackbody(kelvin):
    """Linear RGB (green 1) of a black body's light, from its colour temperature."""
    t = kelvin / 100.0
    r = 255.0 if t <= 66 else 329.698727446 * (t - 60) ** -0.1332047592
    g = 99.4708025861 * math.log(t) - 161.1195681661 if t <= 66 else 288.1221695283 * (t - 60) ** -0.0755148492
    b = 255.0 if t >= 66 else (0.0 if t <= 19 else 138.5177312231 * math.log(t - 10) - 305.0447927307)
    srgb = np.clip(np.array([r, g, b]) / 255.0, 1e-4, 1.0)
    linear = srgb_linear(srgb)
    return linear / linear[1]


def white_balance_temperature(rgb):
    """The temperature (2000 to 12000 K) whose light has the colour's chromaticity."""
    c = np.maximum(np.asarray(rgb, dtype=np.float64), 1e-6)
    c = c / c[1]
    kelvins = np.arange(2000.0, 12001.0, 50.0)
    errors = [float(np.sum((np.log(_blackbody(k)) - np.log(c)) ** 2)) for k in kelvins]
    return float(kelvins[int(np.argmin(errors))])


def _lens(pp, scale, name, issues):
    """The lighting words of a CameraPhysical's exposure, white balance, vignetting and depth of field."""
    words = {}
    if int(number(pp.get("exposure"), 1)) == 1:
        words.update({"exposureMode": 1, "physicalIso": within(number(pp.get("ISO"), 100.0), 1.0, 409600.0),
                      "physicalFNumber": within(number(pp.get("f_number"), 8.0), 0.5, 128.0),
                      "physicalShutter": within(number(pp.get("shutter_speed"), 200.0), 0.001, 1000000.0)})
    balance = colour(pp.get("white_balance"))
    if balance is not None and not np.allclose(balance, balance[1]) and max(balance) > 0:
        words.update({"whiteBalanceEnabled": 1, "whiteBalanceTemperature": white_balance_temperature(balance),
                      "whiteBalanceTint": 0.0})
    vignetting = number(pp.get("vignetting"), 0.0)
    if vignetting > 0:
        words["vignetteAmount"] = within(vignetting, 0.0, 1.0)
    if number(pp.get("use_dof"), 0):
        key = "focus_distance" if number(pp.get("specify_focus"), 0) else "target_distance"
        blades = int(number(pp.get("blades_num"), 5)) if number(pp.get("blades_enable"), 0) else 0
        rotation = (math.degrees(number(pp.get("blades_rotation"), 0.0)) + 180.0) % 360.0 - 180.0
        words.update({"dofEnabled": 1, "dofFStop": within(number(pp.get("f_number"), 8.0), 0.5, 64.0),
                      "dofFocusDistance": within(number(pp.get(key), 200.0) * scale, 0.05, 10000.0),
                      "dofBlades": min(max(blades, 0), 16), "dofRotation": round(rotation, 4)})
    for parameter, neutral, what in (("lens_shift", 0, "lens shift"), ("distortion", 0, "lens distortion"),
                                     ("type", 0, "film type (movie or video camera)")):
        if number(pp.get(parameter), neutral) != neutral:
            issues.append(_issue(name, "the camera's %s is not translated" % what))
    return words


def _issue(name, reason):
    return {"material": name, "severity": "scene", "stage": "camera", "reason": reason, "fallback": "constant"}


def translate_cameras(plugins, world, scale):
    """(main camera or None, saved cameras, issues). A camera is a dict: name, eye, forward,
    up, fov (horizontal degrees) and lighting (its lens, exposure and projection words)."""
    issues = []
    views = [p for p in plugins if p.type == "RenderView" and transform_rows(p.params.get("transform")) is not None]
    physical = [p for p in plugins if p.type == "CameraPhysical"]
    lens = next((p for p in physical if transform_rows(p.params.get("transform")) is None), None)
    placed = [p for p in physical if transform_rows(p.params.get("transform")) is not None]
    cameras = []
    for n, plugin in enumerate(views + placed):
        p = plugin.params
        m = compose(world, transform_rows(p.get("transform")))
        horizontal = number(p.get("fov"), math.radians(45.0))
        lighting = {}
        own = plugin if plugin.type == "CameraPhysical" else (lens if n == 0 else None)
        if own is not None:
            horizontal = _fov(own.params, horizontal)
            lighting.update(_lens(own.params, scale, own.name, issues))
        if plugin.type == "RenderView" and number(p.get("orthographic"), 0):
            width = number(p.get("orthographicWidth"), 0.0) * scale
            lighting.update({"cameraProjection": 1, "orthoWidth": within(width, 0.0, 1000000.0)})
        camera = _pose(m)
        camera.update({"name": plugin.name, "fov": min(max(math.degrees(horizontal), 1.0), 170.0),
                       "lighting": lighting})
        cameras.append(camera)
    if not cameras:
        return None, [], issues
    return cameras[0], cameras[1:], issues


def project_camera(camera):
    """A saved camera of the project file: its view, field of view, lens block and depth of field."""
    lighting = camera["lighting"]
    entry = {"name": camera["name"], "view": {k: camera[k] for k in ("eye", "forward", "up")},
             "fieldOfView": round(camera["fov"], 4)}
    lens = {k: v for k, v in lighting.items() if not k.startswith("dof") and k not in _NOT_LENS}
    if lens:
        entry["lens"] = lens
    dof = {k: v for k, v in lighting.items() if k.startswith("dof")}
    if dof:
        entry["dof"] = dof
    return entry


# Words of a camera that the saved camera's lens block does not hold (the project's own lighting does).
_NOT_LENS = ("whiteBalanceEnabled", "whiteBalanceTemperature", "whiteBalanceTint", "vignetteAmount")
