#!/usr/bin/env bash
# Renders the listening tests' audio into DIR (in the build tree, never in git): the drum tracks
# that vlxi-test-music writes, played by fluidsynth on the General MIDI sound font, and the
# tracks that are no music: speech (espeak-ng), seeded noise, a sine, DC, silence, clipping, and
# a track at 48 kHz. Rendering runs many times faster than real time.
#   render_music.sh GENERATOR DIR
set -euo pipefail
generator=$1
dir=$2
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p "$dir"
"$generator" "$dir"
for mid in "$dir"/*.mid; do
  name=${mid%.mid}
  fluidsynth -ni -q -g 0.6 -r 44100 -F "$name.wav" "$font" "$mid" >/dev/null
done
# A stereo track at 48 kHz, and a mono one.
fluidsynth -ni -q -g 0.6 -r 48000 -F "$dir/four_128_48k.wav" "$font" "$dir/four_128.mid" >/dev/null
cp "$dir/four_128.beats" "$dir/four_128_48k.beats"
sox -D "$dir/four_120.wav" -c 1 "$dir/four_120_mono.wav"
cp "$dir/four_120.beats" "$dir/four_120_mono.beats"
# Clipped: the same music driven far past full scale.
sox -D "$dir/four_128.wav" "$dir/clipped_128.wav" gain 24 2>/dev/null
cp "$dir/four_128.beats" "$dir/clipped_128.beats"
# What is no beat.
text="Good evening, ladies and gentlemen, and welcome to the show. Tonight we have a long list of \
announcements: the bar closes at two, the cloakroom is to the left of the stairs, and the last \
train leaves at a quarter past one. Please keep the exits clear at all times, and thank you for \
coming. The next act will be on stage in about fifteen minutes, so get yourselves a drink."
espeak-ng -s 150 -w "$dir/speech_22k.wav" "$text"
sox -D "$dir/speech_22k.wav" -r 44100 "$dir/speech.wav" vol 0.9
rm -f "$dir/speech_22k.wav"
sox -D -R -n -r 44100 -c 1 -b 16 "$dir/white_noise.wav" synth 16 whitenoise vol 0.5
sox -D -R -n -r 44100 -c 1 -b 16 "$dir/pink_noise.wav" synth 16 pinknoise vol 0.5
sox -D -n -r 44100 -c 1 -b 16 "$dir/sine.wav" synth 12 sine 440 vol 0.5
sox -D -n -r 44100 -c 1 -b 16 "$dir/dc.wav" trim 0 12 dcshift 0.4
sox -D -n -r 44100 -c 1 -b 16 "$dir/silence.wav" trim 0 12
touch "$dir/rendered.stamp"
