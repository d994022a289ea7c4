"""Stands in for the host-side final-render module in tests: render_frame reads the request with
json and starts a real `halcyte --render` of the sample project at the request's size and
samples; poll() reports the session; cancel() and end() stop it.

Run as a program it serves the calls a test host forwards, one line per call and one line per
answer (the answer's line feeds and backslashes escaped)."""

import json
import os
import subprocess
import sys
import tempfile

HALCYTE = os.environ.get('K4PENTRAX_HALCYTE', 'halcyte')
PROJECT = os.environ.get('K4PENTRAX_PROJECT', '')

# Every field of the request and the type it must have.
FIELDS = {
    'session': str, 'frame': int, 'time': int, 'width': int, 'height': int,
    'camera': {'eye': list, 'forward': list, 'up': list, 'fov': (int, float)},
    'settings': {
        'samples': int, 'time_limit': (int, float), 'oidn': bool, 'exposure_mode': int,
        'exposure_ev': (int, float), 'bloom': bool, 'glare': bool, 'elements': str,
        'output_folder': str, 'output_options': str, 'upscale_factor': (int, float), 'texture_size': str,
    },
}

_session = {'process': None, 'image': '', 'folder': None, 'request': None}


def _check(record, fields, where=''):
    for key, kind in fields.items():
        if key not in record:
            return 'the request has no ' + where + key
        if isinstance(kind, dict):
            problem = _check(record[key], kind, where + key + '.')
            if problem:
                return problem
        elif not isinstance(record[key], kind):
            return 'the request field ' + where + key + ' has the wrong type'
    return ''


def render_frame(path):
    with open(path, 'rb') as f:
        request = json.loads(f.read().decode('ascii'))
    problem = _check(request, FIELDS)
    if problem:
        return 'error=' + problem
    if not PROJECT:
        return 'error=No scene'
    folder = _session['folder'] or tempfile.mkdtemp(prefix='k4pentrax-final-')
    _session['folder'] = folder
    image = os.path.join(folder, 'frame-%d.png' % request['frame'])
    size = '%dx%d' % (request['width'], request['height'])
    _session['request'] = request
    _session['image'] = image
    _session['process'] = subprocess.Popen(
        [HALCYTE, '--render', PROJECT, image, str(request['settings']['samples']), '--resolution', size],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return ''


def poll():
    process = _session['process']
    if process is None:
        return 'state=none'
    code = process.poll()
    if code is None:
        return 'state=rendering\ntext=Rendering %s\nprogress=0.5' % os.path.basename(_session['image'])
    if code != 0 or not os.path.exists(_session['image']):
        return 'state=failed\nerror=halcyte --render ended with %d' % code
    return 'state=done\nimage=' + _session['image']


def cancel():
    process = _session['process']
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()
    return ''


def end():
    cancel()
    _session['process'] = None
    return ''


def _answer(call):
    if call.startswith('render_frame @"') and call.endswith('"'):
        return render_frame(call[len('render_frame @"'):-1])
    return {'poll()': poll, 'cancel()': cancel, 'end()': end}.get(call, lambda: 'error=unknown call')()


def main():
    for line in sys.stdin:
        answer = _answer(line.rstrip('\n'))
        sys.stdout.write(answer.replace('\\', '\\\\').replace('\n', '\\n') + '\n')
        sys.stdout.flush()
    end()


if __name__ == '__main__':
    main()
