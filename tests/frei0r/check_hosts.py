#!/usr/bin/env python3
"""The frei0r filter in real hosts (ffmpeg, melt) against the effect in fxhost.

Each check renders the same settings through a frei0r host and through
fxhost and compares the decoded RGBA bytes. One check per run:
  check_hosts.py CHECK --fxhost F --effect E --frei0r-dir D --ffmpeg X --melt M
      --examples DIR --fixtures DIR --work DIR
CHECK is one of: ffmpeg_scenes, ffmpeg_clip, melt, bad_files.
"""
import argparse
import os
import shutil
import subprocess
import sys

# The controls in frei0r order: (name, minimum, maximum, default); None for
# paths. A number reaches frei0r as (value - minimum) / (maximum - minimum).
CONTROLS = [
    ("PNG Layer", None),
    ("Matte Layer", None),
    ("PNG Count", (1, 1000, 10)),
    ("PNG Size", (10, 500, 100)),
    ("Random Seed", (0, 9999, 42)),
    ("Max Rotation (deg)", (0, 180, 0)),
    ("X Offset", (-2000, 2000, 0)),
    ("Y Offset", (-2000, 2000, 0)),
    ("Global Rotation (deg)", (-180, 180, 0)),
    ("Global Scale", (0.1, 5, 1)),
    ("Sampling", (1, 2, 1)),
    ("Keep Aspect", (0, 1, 0)),
    ("Layout", (1, 2, 1)),
    ("Size Variation (%)", (0, 100, 0)),
    ("Opacity Variation (%)", (0, 100, 0)),
    ("Turn Stamps With Scatter", (0, 1, 0)),
]


def frei0r_value(name, value):
    lo, hi, _ = dict(CONTROLS)[name]
    return repr((float(value) - lo) / (hi - lo))


def filter_params(settings):
    """ffmpeg's filter_params: every control in order, separated by '|'."""
    out = []
    for name, rng in CONTROLS:
        if rng is None:
            out.append(settings.get(name, ""))
        else:
            out.append(frei0r_value(name, settings.get(name, rng[2])))
    return "|".join(out)


class Check:
    def __init__(self, a):
        self.a = a
        self.env = dict(os.environ, FREI0R_PATH=a.frei0r_dir)
        self.failures = []
        os.makedirs(a.work, exist_ok=True)

    def path(self, name):
        return os.path.join(self.a.work, name)

    def run(self, cmd, ok=True):
        try:
            r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            sys.exit("command did not finish in 120 s: " + " ".join(cmd))
        if ok and r.returncode != 0:
            sys.exit("command failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr))
        return r

    def rgba(self, path):
        """Decoded pixels of an image (or every frame of a clip), RGBA bytes."""
        return subprocess.run([self.a.ffmpeg, "-v", "error", "-i", path, "-f", "rawvideo",
                               "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout

    def fxhost(self, layer, settings, out, extra=()):
        # frei0r frames are 8-bit: so is the render compared with them
        # (whatever depth the files would choose).
        cmd = [self.a.fxhost, "render", self.a.effect, "--layer", layer, "--out", out, "--quiet",
               "--depth", "8"]
        for name, value in settings.items():
            cmd += ["--set", "%s=%s" % (name, value)]
        self.run(cmd + list(extra))

    def expect_equal(self, what, got, want):
        if got != want:
            diff = sum(1 for i in range(min(len(got), len(want))) if got[i] != want[i])
            self.failures.append("%s: %d of %d bytes differ (lengths %d, %d)" %
                                 (what, diff, len(want), len(got), len(want)))
        else:
            print("ok: %s" % what)

    def ffmpeg_filter(self, inp, settings, out, extra=(), before=(), ok=True, prefix=()):
        vf = "frei0r=filter_name=ostrafelwinder:filter_params=" + filter_params(settings)
        return self.run(list(prefix) + [self.a.ffmpeg, "-v", "error", "-y"] + list(before) +
                        ["-i", inp, "-vf", vf] + list(extra) + [out], ok=ok)


def scenes(a):
    ex = lambda f: os.path.join(a.examples, f)
    fx = lambda f: os.path.join(a.fixtures, f)
    return [
        ("defaults", ex("background.png"), {"PNG Layer": ex("sprite.png")}),
        ("matte file", ex("background.png"),
         {"PNG Layer": ex("sprite.png"), "Matte Layer": ex("matte.png"), "PNG Count": 500,
          "PNG Size": 26, "Random Seed": 7, "Max Rotation (deg)": 180}),
        ("own alpha", ex("matte.png"),
         {"PNG Layer": ex("sprite.png"), "PNG Count": 300, "PNG Size": 40.7, "Random Seed": 3}),
        ("rotation, 16-bit sprite", ex("background.png"),
         {"PNG Layer": fx("layer16.png"), "PNG Count": 60, "PNG Size": 57.3,
          "Max Rotation (deg)": 90.5, "Global Rotation (deg)": 30.25}),
        ("global transform", ex("background.png"),
         {"PNG Layer": ex("sprite.png"), "Matte Layer": fx("centre_matte.png"), "PNG Count": 999,
          "Random Seed": 9999, "X Offset": 33.3, "Y Offset": -20.9,
          "Global Rotation (deg)": -45, "Global Scale": 1.73}),
        ("smooth, keep aspect", ex("background.png"),
         {"PNG Layer": fx("layer16.png"), "PNG Count": 80, "PNG Size": 44.5,
          "Max Rotation (deg)": 180, "Sampling": 2, "Keep Aspect": 1}),
        ("varied, turned", ex("background.png"),
         {"PNG Layer": ex("sprite.png"), "Matte Layer": ex("matte.png"), "PNG Count": 400,
          "PNG Size": 30, "Global Rotation (deg)": 90, "Size Variation (%)": 70,
          "Opacity Variation (%)": 80, "Turn Stamps With Scatter": 1}),
        ("varied smooth, keep aspect", ex("background.png"),
         {"PNG Layer": fx("layer16.png"), "PNG Count": 120, "PNG Size": 60.5,
          "Max Rotation (deg)": 45, "Sampling": 2, "Keep Aspect": 1,
          "Size Variation (%)": 55.5, "Opacity Variation (%)": 100}),
        ("organic", ex("background.png"),
         {"PNG Layer": ex("sprite.png"), "Matte Layer": ex("matte.png"), "PNG Count": 500,
          "PNG Size": 26, "Random Seed": 7, "Max Rotation (deg)": 180, "Layout": 2}),
        ("organic, own alpha, smooth", ex("matte.png"),
         {"PNG Layer": ex("sprite.png"), "PNG Count": 300, "PNG Size": 40.7, "Random Seed": 3,
          "Global Rotation (deg)": 30.25, "Sampling": 2, "Layout": 2}),
    ]


def ffmpeg_scenes(c):
    for name, layer, settings in scenes(c.a):
        tag = name.replace(" ", "_").replace(",", "")
        c.fxhost(layer, settings, c.path(tag + "_fxhost.png"))
        c.ffmpeg_filter(layer, settings, c.path(tag + "_ffmpeg.png"), ["-frames:v", "1"])
        got = c.rgba(c.path(tag + "_ffmpeg.png"))
        c.expect_equal("ffmpeg, " + name, got, c.rgba(c.path(tag + "_fxhost.png")))
        if got == c.rgba(layer):
            c.failures.append("ffmpeg, %s: nothing drawn" % name)


def ffmpeg_clip(c):
    """A generated clip with moving alpha through the filter to FFV1 (lossless):
    every frame equals fxhost's render of the same input frame."""
    frames = 6
    alpha = "if(lt(hypot(X-W/2\\,Y-H/2)\\,40+15*N)\\,255\\,0)"
    c.run([c.a.ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
           "testsrc2=s=320x240:r=10:d=%g" % (frames / 10), "-vf",
           "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='%s'" % alpha,
           "-c:v", "ffv1", "-pix_fmt", "bgra", c.path("clip.mkv")])
    c.run([c.a.ffmpeg, "-v", "error", "-y", "-i", c.path("clip.mkv"), c.path("in_%03d.png")])
    settings = {"PNG Layer": os.path.join(c.a.examples, "sprite.png"), "PNG Count": 200,
                "PNG Size": 30, "Max Rotation (deg)": 180, "Global Scale": 0.8}
    c.ffmpeg_filter(c.path("clip.mkv"), settings, c.path("out.mkv"),
                    ["-c:v", "ffv1", "-pix_fmt", "bgra"])
    c.fxhost(c.path("in_%03d.png"), settings, c.path("fx_%03d.png"),
             ["--frames", "1-%d" % frames])
    got = c.rgba(c.path("out.mkv"))
    size = len(got) // frames
    if len(got) != frames * 320 * 240 * 4:
        c.failures.append("clip: %d bytes decoded, want %d frames" % (len(got), frames))
        return
    if got == c.rgba(c.path("clip.mkv")):
        c.failures.append("clip: nothing drawn")
    for f in range(frames):
        c.expect_equal("clip frame %d" % f, got[f * size:(f + 1) * size],
                       c.rgba(c.path("fx_%03d.png" % (f + 1))))


def melt_profile(c, width, height):
    p = c.path("profile_%dx%d" % (width, height))
    with open(p, "w") as f:
        f.write("description=%dx%d\nwidth=%d\nheight=%d\nprogressive=1\n"
                "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%d\n"
                "display_aspect_den=%d\nframe_rate_num=25\nframe_rate_den=1\n"
                "colorspace=709\n" % (width, height, width, height, width, height))
    return p


def melt(c):
    """melt applies the filter by name, with controls by their names and
    numbers: same bytes as fxhost; a control keyframed with MLT's animation syntax (discrete
    keys) changes the picture at its key, as fxhost's hold keys do."""
    ex = lambda f: os.path.join(c.a.examples, f)
    layer = ex("background.png")
    settings = {"PNG Layer": ex("sprite.png"), "Matte Layer": ex("matte.png"), "PNG Count": 400,
                "PNG Size": 30.5, "Max Rotation (deg)": 120, "Global Rotation (deg)": 10,
                "Size Variation (%)": 40, "Opacity Variation (%)": 60,
                "Turn Stamps With Scatter": 1}
    # Properties by name, the first control by its number.
    props = ["0=" + settings["PNG Layer"]]
    for name, value in settings.items():
        if name != "PNG Layer":
            props.append("%s=%s" % (name, value if dict(CONTROLS)[name] is None
                                    else frei0r_value(name, value)))
    seeds = (5, 77)
    props.append("Random Seed=0|=%s;2|=%s" % tuple(frei0r_value("Random Seed", s) for s in seeds))
    frames = 4
    # The avformat producer: the default one for images needs an X display.
    c.run([c.a.melt, "-quiet", "-profile", melt_profile(c, 640, 360), "avformat:" + layer,
           "out=%d" % (frames - 1), "-filter", "frei0r.ostrafelwinder"] + props +
          ["-consumer", "avformat:" + c.path("melt_%d.png"), "vcodec=png", "pix_fmt=rgba"])
    keyed = dict(settings, **{"Random Seed": "%d@0:hold,%d@2" % seeds})
    c.fxhost(layer, keyed, c.path("melt_fx_%d.png"), ["--frames", "0-%d" % (frames - 1)])
    # A frame whose width is no multiple of 8 (frei0r.h asks for one; MLT
    # hands any width over packed), in the Organic layout.
    odd = c.path("odd.png")
    c.run([c.a.ffmpeg, "-v", "error", "-y", "-i", layer, "-vf", "crop=100:61:0:0", odd])
    c.run([c.a.melt, "-quiet", "-profile", melt_profile(c, 100, 61), "avformat:" + odd, "out=0",
           "-filter", "frei0r.ostrafelwinder"] + props[:-1] +
          ["Layout=" + frei0r_value("Layout", 2),
           "-consumer", "avformat:" + c.path("odd_melt_%d.png"), "vcodec=png", "pix_fmt=rgba"])
    c.fxhost(odd, dict(settings, Layout=2), c.path("odd_fx.png"))
    c.expect_equal("melt, 100 x 61 frame, organic", c.rgba(c.path("odd_melt_1.png")),
                   c.rgba(c.path("odd_fx.png")))
    first = None
    for f in range(frames):
        got = c.rgba(c.path("melt_%d.png" % (f + 1)))  # melt numbers from 1
        c.expect_equal("melt frame %d" % f, got, c.rgba(c.path("melt_fx_%d.png" % f)))
        first = first or got
        if (f >= 2) != (got != first):
            c.failures.append("melt frame %d: the keyed seed did not act at frame 2" % f)


def bad_files(c):
    """An image that cannot be used, as sprite or matte: every frame passes
    through unchanged, exit 0, one message naming the file (a named pipe is
    refused, not waited on)."""
    os.makedirs(c.path("a_directory"), exist_ok=True)
    if not os.path.exists(c.path("a_pipe")):
        os.mkfifo(c.path("a_pipe"))
    cases = [("missing", c.path("no_such_file.png")),
             ("corrupt", os.path.join(c.a.fixtures, "broken.png")),
             ("cut short", os.path.join(c.a.fixtures, "truncated.png")),
             ("directory", c.path("a_directory")), ("named pipe", c.path("a_pipe"))]
    unreadable = c.path("unreadable.png")
    shutil.copy(os.path.join(c.a.examples, "sprite.png"), unreadable)
    os.chmod(unreadable, 0)
    # Root reads any file: its ffmpeg runs without the capabilities that allow
    # that (setpriv), or the case is skipped where they cannot be dropped.
    prefixes = {}
    if os.geteuid() == 0:
        drop = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                "-dac_override,-dac_read_search"]
        try:
            works = (subprocess.run(drop + ["true"], capture_output=True).returncode == 0 and
                     subprocess.run(drop + ["cat", unreadable], capture_output=True).returncode != 0)
        except OSError:
            works = False
        if works:
            prefixes["unreadable"] = drop
            cases.append(("unreadable", unreadable))
        else:
            print("skipped: an unreadable file (root, and setpriv cannot drop its read rights)")
    else:
        cases.append(("unreadable", unreadable))
    layer = os.path.join(c.a.examples, "background.png")
    want = c.rgba(layer) * 3
    for what, sprite in cases:
        for control in ("PNG Layer", "Matte Layer"):
            settings = {"PNG Layer": os.path.join(c.a.examples, "sprite.png"), control: sprite}
            out = c.path("bad.mkv")
            r = c.ffmpeg_filter(layer, settings, out,
                                ["-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "bgra"],
                                before=["-loop", "1"], ok=False, prefix=prefixes.get(what, ()))
            lines = [l for l in r.stderr.splitlines() if "ostrafelwinder" in l]
            label = "%s %s" % (what, control)
            if r.returncode != 0:
                c.failures.append("%s: ffmpeg exit %d" % (label, r.returncode))
            if len(lines) != 1 or sprite not in lines[0]:
                c.failures.append("%s: want one message naming the file, got %r" % (label, lines))
            c.expect_equal(label + ": frames pass through", c.rgba(out), want)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=["ffmpeg_scenes", "ffmpeg_clip", "melt", "bad_files"])
    for o in ("fxhost", "effect", "frei0r-dir", "ffmpeg", "melt", "examples", "fixtures", "work"):
        p.add_argument("--" + o, required=True)
    a = p.parse_args()
    c = Check(a)
    globals()[a.check](c)
    for f in c.failures:
        print("FAIL: " + f)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
