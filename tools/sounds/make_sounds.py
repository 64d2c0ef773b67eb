#!/usr/bin/python3
"""Makes every sound of the game into art/sounds/ (Ogg Vorbis), from nothing but arithmetic.

Needs Debian's python3-numpy and oggenc from vorbis-tools (scripts/setup installs both under
"making sounds"); the files it writes are committed, so building or playing never runs it.

    tools/sounds/make_sounds.py [OUTPUT_FOLDER]

The same files come out every run: the noise is seeded and the Ogg stream serial is fixed.
Cues are mono 22 050 Hz; the two music tracks too, at a lower encoder quality. Each track is a
whole number of bars long and whatever rings on past its end is folded back onto its start, so
played in a loop it has no seam.
"""

import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 22050
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
rng = np.random.default_rng(31)


def seconds(n):
    return int(round(n * RATE))


def time_axis(length):
    return np.arange(seconds(length)) / RATE


def noise(length):
    return rng.uniform(-1.0, 1.0, seconds(length))


def band(signal, low, high):
    """Keeps the frequencies between low and high (Hz), with soft edges, by FFT."""
    spectrum = np.fft.rfft(signal)
    freqs = np.fft.rfftfreq(len(signal), 1.0 / RATE)
    gain = np.ones_like(freqs)
    if low > 0:
        gain *= 1.0 / (1.0 + (low / np.maximum(freqs, 1e-3)) ** 4)
    if high < RATE / 2:
        gain *= 1.0 / (1.0 + (freqs / high) ** 4)
    return np.fft.irfft(spectrum * gain, len(signal))


def decay(length, time_constant, attack=0.002):
    t = time_axis(length)
    env = np.exp(-t / time_constant)
    ramp = np.minimum(t / attack, 1.0) if attack > 0 else 1.0
    return env * ramp


def partials(length, freqs_amps_decays, attack=0.002):
    """A struck body: damped sines, each (frequency, amplitude, decay time)."""
    t = time_axis(length)
    out = np.zeros_like(t)
    for f, a, d in freqs_amps_decays:
        out += a * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) * np.exp(-t / d)
    return out * np.minimum(t / attack, 1.0)


def place(buffer, sound, at):
    start = seconds(at)
    end = min(len(buffer), start + len(sound))
    buffer[start:end] += sound[: end - start]


def normalise(signal, peak):
    top = np.max(np.abs(signal))
    return signal * (peak / top) if top > 0 else signal


def fade_edges(signal, fade_out=0.02):
    """No click at either end of a cue."""
    n = min(len(signal), seconds(fade_out))
    signal[-n:] *= np.linspace(1.0, 0.0, n)
    k = min(len(signal), 32)
    signal[:k] *= np.linspace(0.0, 1.0, k)
    return signal


# ---- cues ---------------------------------------------------------------------------------


def step():
    """A boot heel on wet cobbles: a dull thump and a short grit of stone."""
    thump = partials(0.16, [(95, 1.0, 0.03), (160, 0.5, 0.02), (310, 0.25, 0.012)])
    grit = band(noise(0.16), 700, 3200) * decay(0.16, 0.018, 0.001) * 0.6
    return normalise(thump + grit, 0.55)


def knock_once():
    wood = partials(0.18, [(190, 1.0, 0.035), (430, 0.6, 0.02), (980, 0.35, 0.01)], 0.0005)
    tap = band(noise(0.18), 900, 4000) * decay(0.18, 0.004, 0.0003)
    return wood + tap * 0.8


def door():
    """Two knocks, then the latch and a slow creak as the door swings in, and it settles."""
    out = np.zeros(seconds(1.9))
    place(out, knock_once(), 0.0)
    place(out, knock_once() * 0.85, 0.2)
    latch = partials(0.08, [(1800, 0.6, 0.01), (2600, 0.4, 0.006)], 0.0003)
    place(out, latch * 0.6, 0.62)
    # The creak: stick-slip of a dry hinge, a pulse train whose rate wanders, through a body.
    length = 0.85
    t = time_axis(length)
    rate = 38 + 22 * np.sin(2 * np.pi * 0.9 * t) + 8 * rng.standard_normal(len(t)).cumsum() / 60
    phase = np.cumsum(np.maximum(rate, 12) / RATE)
    pulses = (np.diff(np.floor(phase), prepend=0) > 0).astype(float)
    creak = band(pulses, 500, 2200) * np.sin(np.pi * t / length) ** 0.7
    place(out, normalise(creak, 0.35), 0.7)
    settle = partials(0.3, [(70, 1.0, 0.08), (140, 0.4, 0.05)]) + band(noise(0.3), 100, 600) * \
        decay(0.3, 0.03) * 0.5
    place(out, settle * 0.5, 1.55)
    return normalise(out, 0.6)


def sign():
    """A leaf of paper turned over, then the quill's strokes and a last flick."""
    out = np.zeros(seconds(1.3))
    length = 0.35
    t = time_axis(length)
    rustle = band(noise(length), 1200, 6000) * (0.5 + 0.5 * np.abs(band(noise(length), 0, 30)) * 6)
    place(out, rustle * np.sin(np.pi * t / length) ** 2 * 0.5, 0.0)
    at = 0.42
    for stroke in (0.12, 0.09, 0.15, 0.07, 0.11):
        t = time_axis(stroke)
        scratch = band(noise(stroke), 2500, 8000) * np.sin(np.pi * t / stroke)
        scratch *= 0.6 + 0.4 * np.sin(2 * np.pi * rng.uniform(25, 45) * t)
        place(out, scratch * 0.45, at)
        at += stroke + rng.uniform(0.02, 0.06)
    return normalise(fade_edges(out), 0.45)


def glass(freq, length=1.6):
    return partials(length, [(freq, 1.0, 0.6), (freq * 2.76, 0.35, 0.25),
                             (freq * 5.4, 0.12, 0.1)], 0.003)


def remedy():
    """A small glass phial set down and ringing: two soft notes a fifth apart."""
    out = np.zeros(seconds(1.8))
    place(out, glass(1046.5), 0.0)
    place(out, glass(1568.0) * 0.7, 0.12)
    return normalise(fade_edges(out, 0.1), 0.4)


def burn():
    """Bedding set alight: a swelling hiss over a low roar, with crackles and pops."""
    length = 2.4
    t = time_axis(length)
    swell = np.minimum(t / 0.5, 1.0) * np.minimum((length - t) / 0.7, 1.0)
    hiss = band(noise(length), 3000, 9000) * (0.6 + 0.4 * np.abs(band(noise(length), 0, 6)) * 8)
    roar = band(noise(length), 60, 400) * 1.6
    out = (hiss * 0.35 + roar * 0.5) * swell
    for _ in range(40):
        at = rng.uniform(0.15, length - 0.2)
        pop = band(noise(0.03), 800, 7000) * decay(0.03, rng.uniform(0.002, 0.006), 0.0002)
        place(out, pop * rng.uniform(0.3, 1.0) * 1.4, at)
    return normalise(fade_edges(out, 0.2), 0.5)


def big_bell(freq, length):
    """A tower bell's partials: hum, prime, minor tierce, quint, nominal and above."""
    return partials(length, [(freq * 0.5, 0.6, 2.4), (freq, 1.0, 1.6), (freq * 1.19, 0.5, 1.0),
                             (freq * 1.5, 0.35, 0.8), (freq * 2.0, 0.45, 0.6),
                             (freq * 2.52, 0.2, 0.35), (freq * 3.01, 0.12, 0.25)], 0.004)


def night_bell():
    """The parish bell tolling three times into the dark."""
    out = np.zeros(seconds(5.0))
    for i in range(3):
        place(out, big_bell(196.0, 3.2) * (1.0 - 0.12 * i), i * 1.35)
    return normalise(fade_edges(out, 0.6), 0.55)


def hand_bell(freq, length=1.0):
    return partials(length, [(freq, 1.0, 0.45), (freq * 2.0, 0.45, 0.3), (freq * 3.0, 0.3, 0.2),
                             (freq * 4.16, 0.15, 0.12)], 0.002)


def morning_bell():
    """The watchman's hand bell at dawn: bright and quick, four rings."""
    out = np.zeros(seconds(2.0))
    for i, at in enumerate((0.0, 0.22, 0.44, 0.66)):
        place(out, hand_bell(784.0 if i % 2 == 0 else 880.0), at)
    return normalise(fade_edges(out, 0.3), 0.45)


def death():
    """One low, bowed note that swells and fades: a minor third beneath it for the grief."""
    length = 3.2
    t = time_axis(length)
    env = np.minimum(t / 0.6, 1.0) * np.exp(-np.maximum(t - 0.6, 0) / 1.0)
    vib = 1.0 + 0.004 * np.sin(2 * np.pi * 4.5 * t)
    out = np.zeros_like(t)
    for f, a in ((73.42, 1.0), (87.31, 0.45), (146.83, 0.3), (220.0, 0.1)):
        phase = 2 * np.pi * np.cumsum(f * vib) / RATE
        out += a * (np.sin(phase) + 0.3 * np.sin(2 * phase) + 0.12 * np.sin(3 * phase))
    return normalise(fade_edges(out * env, 0.3), 0.55)


def coins():
    """A few coins counted onto a wooden counter."""
    out = np.zeros(seconds(0.9))
    at = 0.0
    for _ in range(5):
        f = rng.uniform(3200, 4200)
        clink = partials(0.25, [(f, 1.0, 0.06), (f * 1.47, 0.6, 0.04), (f * 2.13, 0.3, 0.025)],
                         0.0003)
        place(out, clink * rng.uniform(0.6, 1.0), at)
        at += rng.uniform(0.07, 0.14)
    return normalise(fade_edges(out, 0.1), 0.4)


def click():
    """A button: a short wooden tick."""
    tick = partials(0.05, [(1500, 1.0, 0.006), (2900, 0.4, 0.003)], 0.0003)
    return normalise(fade_edges(tick, 0.01), 0.35)


# ---- music --------------------------------------------------------------------------------

NOTE = {name: 440.0 * 2 ** ((i - 9) / 12) for i, name in enumerate(
    ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"])}


def pitch(name):
    """'D4', 'F#3' -> Hz."""
    return NOTE[name[:-1]] * 2 ** (int(name[-1]) - 4)


def pluck(freq, length, brightness=0.5):
    """A plucked gut string (Karplus-Strong), with its tail kept."""
    n = seconds(length)
    period = max(2, int(round(RATE / freq)))
    line = band(rng.uniform(-1, 1, period * 8), 0, 1500 + 4000 * brightness)[:period].copy()
    out = np.empty(n)
    damping = 0.996
    for start in range(0, n, period):
        chunk = min(period, n - start)
        out[start:start + chunk] = line[:chunk]
        line = damping * 0.5 * (line + np.roll(line, -1))
    return out * decay(length, length / 3, 0.003)


def pad(freqs, length, attack, release):
    """Soft sustained voices, a little detuned, swelling in and out."""
    t = time_axis(length)
    env = np.minimum(t / attack, 1.0) * np.clip((length - t) / release, 0.0, 1.0)
    out = np.zeros_like(t)
    for f in freqs:
        for detune in (0.998, 1.002):
            phase = 2 * np.pi * f * detune * t + rng.uniform(0, 2 * np.pi)
            out += np.sin(phase) + 0.15 * np.sin(2 * phase)
    return out * env / max(1, len(freqs))


def render_loop(bars, beats_per_bar, beat_seconds, events):
    """Renders (beat, sound) events over a loop of whole bars; tails fold back to the start."""
    loop = seconds(bars * beats_per_bar * beat_seconds)
    tail = max(int(round(b * beat_seconds * RATE)) + len(s) for b, s in events) - loop
    buffer = np.zeros(loop + max(tail, 0))
    for beat, sound in events:
        start = int(round(beat * beat_seconds * RATE))
        buffer[start:start + len(sound)] += sound
    out = buffer[:loop].copy()
    rest = buffer[loop:]
    while len(rest):
        n = min(loop, len(rest))
        out[:n] += rest[:n]
        rest = rest[n:]
    return out


def day_theme():
    """A quiet street air in D dorian on a plucked lute over a soft drone: eight bars of 4/4."""
    beat = 0.8  # 75 a minute: a whole number of samples per beat
    chords = [["D3", "A3", "F4"], ["C3", "G3", "E4"], ["D3", "A3", "F4"], ["A2", "E3", "C4"],
              ["Bb2", "F3", "D4"], ["C3", "G3", "E4"], ["A2", "E3", "C#4"], ["D3", "A3", "D4"]]
    melody = [("A4", 0, 1.5), ("G4", 1.5, 0.5), ("F4", 2, 1), ("E4", 3, 1),
              ("D4", 4, 1), ("E4", 5, 1), ("G4", 6, 2),
              ("F4", 8, 1.5), ("E4", 9.5, 0.5), ("D4", 10, 1), ("A4", 11, 1),
              ("C5", 12, 2), ("A4", 14, 2),
              ("Bb4", 16, 1.5), ("A4", 17.5, 0.5), ("G4", 18, 1), ("F4", 19, 1),
              ("E4", 20, 1), ("G4", 21, 1), ("C5", 22, 2),
              ("A4", 24, 1), ("G4", 25, 1), ("E4", 26, 1), ("C#4", 27, 1),
              ("D4", 28, 3)]
    events = []
    for bar, chord in enumerate(chords):
        events.append((bar * 4, pad([pitch(n) for n in chord], 4 * beat + 1.0, 1.2, 1.4) * 0.16))
        root = pitch(chord[0])
        for b, f in ((0, root), (2, root * 1.5)):
            events.append((bar * 4 + b, pluck(f, 2.0, 0.2) * 0.3))
        for b in (1, 3):
            events.append((bar * 4 + b + 0.5, pluck(pitch(chord[2]), 1.2, 0.4) * 0.12))
    for name, at, dur in melody:
        events.append((at, pluck(pitch(name), max(1.5, dur * beat + 1.0), 0.6) * 0.42))
    return normalise(render_loop(8, 4, beat, events), 0.5)


def night_theme():
    """Night on the empty street: a long low drone, a few bell-like notes and much silence."""
    beat = 1.0  # 60 a minute
    events = []
    for bar, chord in enumerate([["D2", "A2"], ["D2", "A2"], ["Bb1", "F2"], ["C2", "G2"],
                                 ["D2", "A2"], ["D2", "A2"], ["A1", "E2"], ["D2", "A2"]]):
        events.append((bar * 4, pad([pitch(n) for n in chord], 4 * beat + 2.0, 2.0, 2.2) * 0.2))
    for name, at in (("A4", 1), ("F4", 6), ("D4", 13), ("E4", 18), ("C4", 21), ("A3", 26),
                     ("D4", 29)):
        f = pitch(name)
        bell = partials(3.5, [(f, 1.0, 1.2), (f * 2.0, 0.25, 0.6), (f * 3.0, 0.08, 0.3)], 0.01)
        events.append((at, bell * 0.22))
    return normalise(render_loop(8, 4, beat, events), 0.45)


# ---- writing ------------------------------------------------------------------------------

SOUNDS = {
    "step": (step, 2), "door": (door, 2), "sign": (sign, 2), "remedy": (remedy, 2),
    "burn": (burn, 2), "night_bell": (night_bell, 2), "morning_bell": (morning_bell, 2),
    "death": (death, 2), "coins": (coins, 2), "click": (click, 2),
    "day_theme": (day_theme, 1), "night_theme": (night_theme, 0),
}


def write_ogg(samples, quality, path):
    pcm = (np.clip(samples, -1.0, 1.0) * 32767).astype("<i2")
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "sound.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm.tobytes())
        subprocess.run(["oggenc", "-Q", "-q", str(quality), "--serial", "31", "-o", path, wav],
                       check=True)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "art", "sounds")
    os.makedirs(out_dir, exist_ok=True)
    total = 0
    for name, (make, quality) in SOUNDS.items():
        samples = make()
        path = os.path.join(out_dir, name + ".ogg")
        write_ogg(samples, quality, path)
        size = os.path.getsize(path)
        total += size
        print(f"{name + '.ogg':18} {len(samples) / RATE:6.2f} s {size / 1024:7.1f} KiB")
    print(f"{'total':18} {'':8} {total / 1024:7.1f} KiB")


if __name__ == "__main__":
    main()
