// The factory presets, one design each, grouped by category. Tables are the
// factory wavetables by family and name; scale files are those of the
// factory scales package. Levels were set from the measured loudness of each
// preset's held chord (the trim), so the library plays at one level.
#include "design.h"

namespace factory_presets {
namespace {

using enum LfoShape;
using enum FilterKind;

// Short form of table() that keeps the oscillator chains below on one line. Family and name are
// plain strings that the compiler cannot check, so a misspelt title still builds. The callers pass
// string literals, whose storage lasts for the whole program.
Osc tb(std::string_view family, std::string_view name) { return table(family, name); }

// Starts a design with its identity and leaves the rest of it at the defaults of Design. The
// callers then chain setters onto the returned value. The arguments come in by value and are moved
// into the fields, so the temporaries built at the call are not copied a second time. The trim
// that ends most chains belongs to the exact sound above it: change a gain, an envelope or a route
// and the level has to be measured again.
Design make(std::string name, Category category, std::vector<std::string> tags, std::string description) {
    Design d;
    d.name = std::move(name);
    d.category = category;
    d.tags = std::move(tags);
    d.description = std::move(description);
    return d;
}

// The scale files of the factory scales package the microtonal presets are
// built on, and the built-in tables by their titles.
constexpr std::string_view EDO_7 = "Equal Divisions/7-EDO";
// One step is 1200 / 22 = 54.5 cents, so thirteen steps give 709 cents, a little wider than the
// just fifth of 702. The constants in this group without the BUILTIN prefix hold a folder and a
// file name joined by a slash, and go to tuning().
constexpr std::string_view EDO_22 = "Equal Divisions/22-EDO";
// Seven-limit means ratios built from the primes 2, 3, 5 and 7. The harmonic seventh 7:4 is 969
// cents, 31 cents below the 1000 of equal temperament, which is why a chord of 4:5:6:7 can ring
// without beats.
constexpr std::string_view JUST_7 = "Just Intonation/Just 7-limit";
// A well temperament whose fifths differ in size: the four from C to E are narrowed so that the
// third C to E is pure, while thirds far from C come out wider. The keys therefore sound unalike,
// which the preset using it relies on.
constexpr std::string_view KIRNBERGER = "Historical/Kirnberger III";
// Nine steps of 78 cents make 702, a just fifth, but 1200 / 78 is about 15.4, so no whole number
// of steps lands on the octave.
constexpr std::string_view ALPHA = "Non-octave/Equal Steps 78 cents (alpha)";
// Five notes to the octave, so a step averages 240 cents. The title says approximation, and the
// preset's description and tags keep that word.
constexpr std::string_view SLENDRO = "World Approximations/Slendro Approximation (just)";
// The step that marks this scale is the three-quarter-tone second, 150 cents, halfway between a
// semitone of 100 and a whole tone of 200.
constexpr std::string_view BAYATI = "World Approximations/Maqam Bayati Approximation";
// The BUILTIN names are titles without a folder and go to builtin_tuning(), never to tuning(). In
// this one a step is 1200 / 19 = 63.2 cents: six steps make 379 cents against a just major third
// of 386, and eleven make 695 against a fifth of 702.
constexpr std::string_view BUILTIN_19 = "19-EDO";
// A step is 38.7 cents. Ten steps give 387 cents, within one cent of the just major third, and
// eighteen give 697, close to the meantone fifth.
constexpr std::string_view BUILTIN_31 = "31-EDO";
// Each fifth is narrowed to 696.6 cents so that four of them stack up to a pure major third.
// Eleven such fifths leave 8400 - 7662 = 738 cents for the twelfth, about 36 too wide: the wolf.
constexpr std::string_view BUILTIN_MEANTONE = "Meantone (quarter-comma)";
// The title contains an en dash, written as an escape so that it does not depend on the encoding
// of the source. A plain hyphen would make a different string. Partials 8 to 16 span one octave in
// eight unequal steps, from 9:8 (204 cents) down to 16:15 (112 cents).
constexpr std::string_view BUILTIN_HARMONICS = "Harmonic series 8\u201316";
// Again an en dash and not a hyphen. The tritave 3:1 is 1902 cents, so one of its thirteen steps
// is 146.3. Steps 6 and 10 fall at 878 and 1463 cents, near 5:3 (884) and 7:3 (1467), which makes
// steps 0, 6 and 10 close to a 3:5:7 chord.
constexpr std::string_view BUILTIN_BOHLEN_PIERCE = "Bohlen\u2013Pierce (equal)";

// Appends the basses to out in the order they are written. The setters count from 0 while the
// route sources count from 1, here and in the groups below: env(1, ...) shapes what ENV2 sends,
// env(2, ...) feeds ENV3, and lfo(0, ...) drives LFO1. Mixing up the two counts would leave a
// route reading a source that nobody has set up. The first four numbers of amp() and env() are
// attack, decay, sustain level and release.
void bass(std::vector<Design>& out) {
    // The wheel moves the table of oscillator 0 alone, and the sine an octave down has no table to
    // move, so the bottom stays steady while the top gains bite. Velocity works on the filter
    // instead, so both hands can be used together without fighting over one setting.
    out.push_back(make("Granite Sub", Category::Bass, {"low", "dark", "sub"},
                       "A round sine-to-saw sub bass for lines at C1 to C2. Velocity opens the low-pass; the mod wheel "
                       "moves the table towards the saw for bite.")
                      .osc(0, tb("Basic Shapes", "Sine to Saw").pos(0.15f).gain(0.6f))
                      .osc(1, sine().oct(-1).gain(0.35f))
                      .amp(3.0f, 400.0f, 0.85f, 90.0f)
                      .filter(Lp24, 420.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.45f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.2f)
                      .trim(-15.6f)
                      .look(drum_membrane(0, 900.0f)));
    // ENV2 falls to zero in 180 while the body decays over 320, so the filter has closed again
    // before the note is gone: that is the snap. Velocity scales the depth of ENV2 and so depends
    // on the ENV2 to CUTOFF route; without it a harder note would change nothing. The wheel adds a
    // steady opening that outlasts the snap.
    out.push_back(make("Rubber Pluck Bass", Category::Bass, {"low", "funk", "pluck"},
                       "A short, springy bass with a filter snap on every note; play staccato octaves. Velocity "
                       "deepens the snap; the mod wheel lengthens the body by opening the filter.")
                      .osc(0, saw().gain(0.5f))
                      .osc(1, square().oct(-1).gain(0.3f))
                      .amp(2.0f, 320.0f, 0.35f, 70.0f)
                      .env(1, 1.0f, 180.0f, 0.0f, 100.0f)
                      .filter(Lp24, 220.0f, 1.6f)
                      .route(ENV2, CUTOFF, 0.55f)
                      .route(VELOCITY, ENV2_DEPTH, 1.0f)
                      .route(MOD_WHEEL, CUTOFF, 0.4f)
                      .trim(-11.1f)
                      .look(steel_disc()));
    // Three routes share the table position of oscillator 0. The LFO's 0.08 is only a slight drift
    // beside the wheel's 1.3, so the wheel sets the width and the LFO keeps it alive. A WT_POS
    // route needs a table oscillator in the slot it names, as slot 0 is here.
    out.push_back(make("Pulse Engine", Category::Bass, {"low", "driving", "pulse"},
                       "A pulse-width bass that keeps moving under sequenced eighths. Velocity brightens the pulse; "
                       "the mod wheel narrows the width for a nasal tone.")
                      .osc(0, tb("Pulse Width", "Pulse Width Sweep").pos(0.2f).gain(0.55f))
                      .osc(1, sine().oct(-1).gain(0.3f))
                      .amp(2.0f, 250.0f, 0.7f, 80.0f)
                      .filter(Lp12, 450.0f, 0.9f)
                      .route(VELOCITY, CUTOFF, 0.7f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.3f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.08f)
                      .lfo(0, Triangle, 0.3f)
                      .trim(-11.7f)
                      .look(brass_plate()));
    // Velocity (0.8) and the wheel (1.2) push the same fold position the same way, so a hard note
    // with the wheel up folds furthest. The sine an octave down is outside both routes and keeps
    // the pitch clear when the upper layer gets rough.
    out.push_back(make("Fold Growl", Category::Bass, {"low", "aggressive", "fold"},
                       "A wavefolded growl for heavy basslines at C1 to C2. Velocity folds harder; the mod wheel "
                       "sweeps the fold depth.")
                      .osc(0, tb("Wavefolding", "Triangle Fold").pos(0.25f).gain(0.55f))
                      .osc(1, sine().oct(-1).gain(0.3f))
                      .amp(4.0f, 500.0f, 0.8f, 100.0f)
                      .filter(Lp24, 700.0f, 1.2f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.8f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.2f)
                      .trim(-11.3f)
                      .look(steel_plate()));
    // Of the two equal saws only the second is detuned, so the first stays on pitch and the pair
    // beats slowly. Velocity and the wheel both act on the cutoff; the resonance stays at 1.4, and
    // what is heard as a resonance sweep is the cutoff carrying that peak along.
    out.push_back(make("Ladder Floor", Category::Bass, {"low", "warm", "ladder"},
                       "A warm ladder-filtered saw pair for sustained bass notes and pedal tones. Velocity opens the "
                       "ladder; the mod wheel adds resonance sweep through the filter.")
                      .osc(0, saw().gain(0.45f))
                      .osc(1, saw().fine(-7.0f).gain(0.45f))
                      .amp(5.0f, 600.0f, 0.8f, 120.0f)
                      .filter(Ladder, 300.0f, 1.4f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(MOD_WHEEL, CUTOFF, 0.6f)
                      .trim(-8.3f)
                      .look(drum_membrane(0, 1400.0f)));
    // No filter is set, so brightness comes from the table position alone. ENV2 gives the knock
    // and is back at zero after 160, well inside the 420 of the body. The wheel adds to the same
    // position without an envelope, which is why its brightness stays through the sustain.
    out.push_back(make("FM Knock", Category::Bass, {"low", "fm", "percussive"},
                       "A two-operator FM bass with a woody knock; play short funk lines. Velocity raises the FM "
                       "index for a harder attack; the mod wheel holds the index up for a brighter sustain.")
                      .osc(0, tb("FM and PM", "FM 1 to 1 Index").pos(0.05f).gain(0.6f))
                      .osc(1, sine().oct(-1).gain(0.3f))
                      .amp(2.0f, 420.0f, 0.55f, 90.0f)
                      .env(1, 1.0f, 160.0f, 0.0f, 80.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.5f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.8f)
                      .trim(-12.7f)
                      .look(bronze_disc()));
    // The resonance of 4.5 is the highest among the basses and makes the sweep whistle. ENV2
    // sustains at 0.05 and not at zero, so a held note keeps a trace of the opening. There is no
    // sub oscillator: the saw alone feeds the filter.
    out.push_back(make("Acid Worm", Category::Bass, {"low", "acid", "resonant"},
                       "A squelchy acid line: a saw into the 18 dB filter with a fast envelope. Velocity accents the "
                       "sweep; the mod wheel raises the cutoff.")
                      .osc(0, saw().gain(0.55f))
                      .amp(2.0f, 300.0f, 0.6f, 60.0f)
                      .env(1, 1.0f, 220.0f, 0.05f, 80.0f)
                      .filter(Acid, 260.0f, 4.5f)
                      .route(ENV2, CUTOFF, 0.6f)
                      .route(VELOCITY, ENV2_DEPTH, 1.0f)
                      .route(MOD_WHEEL, CUTOFF, 0.5f)
                      .trim(-5.2f)
                      .look(water(0)));
    // The low-pass stays at 1200 with no route to it, so the movement heard is the sync table
    // under ENV2. Velocity changes how far ENV2 throws the position; the wheel shifts the position
    // itself and so still counts after ENV2 has died away.
    out.push_back(make("Sync Stab Bass", Category::Bass, {"low", "sync", "bright"},
                       "A hard-sync bass that barks on the beat; play octave jumps. Velocity pushes the sync sweep; "
                       "the mod wheel parks it higher.")
                      .osc(0, tb("Hard Sync", "Sync Saw").pos(0.1f).gain(0.5f))
                      .osc(1, sine().oct(-1).gain(0.35f))
                      .amp(2.0f, 280.0f, 0.6f, 80.0f)
                      .env(1, 1.0f, 200.0f, 0.0f, 80.0f)
                      .filter(Lp24, 1200.0f, 0.9f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.6f)
                      .route(VELOCITY, ENV2_DEPTH, 1.0f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .trim(-9.9f)
                      .look(aluminium_plate()));
    // The sustain of 0.9 makes it hold like an organ pedal, with little difference between a fresh
    // and a held note. Velocity and the wheel share the table position; at 1.2 the wheel reaches
    // three times as far as velocity at 0.4.
    out.push_back(make("Deep Drawbar Bass", Category::Bass, {"low", "organ", "round"},
                       "An organ-pedal bass from drawbar tables, for walking lines. Velocity adds the upper bars; "
                       "the mod wheel fades in the jazz registration.")
                      .osc(0, tb("Additive", "Drawbars Jazz").pos(0.1f).gain(0.55f))
                      .osc(1, sine().oct(-1).gain(0.3f))
                      .amp(4.0f, 200.0f, 0.9f, 90.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.2f)
                      .trim(-12.5f)
                      .look(oil(0)));
    // The vowel is a position in the table, starting at 0.1, near its Oh end. A hard note moves it
    // part of the way (0.4) and the wheel moves it much further (1.4). No filter is set that could
    // mask the formants.
    out.push_back(make("Vowel Bass", Category::Bass, {"low", "vocal", "formant"},
                       "A talking bass from the vowel tables; play slow riffs at C1 to C2. Velocity opens the vowel; "
                       "the mod wheel walks it from O to A.")
                      .osc(0, tb("Vocal Formants", "Oh to Ah").pos(0.1f).gain(0.6f))
                      .osc(1, sine().oct(-1).gain(0.3f))
                      .amp(5.0f, 500.0f, 0.85f, 110.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.4f)
                      .trim(-12.7f)
                      .look(drum_membrane(3, 4000.0f)));
    // Velocity changes the crushed waveform and the wheel changes how much of it the low-pass lets
    // through. With the filter near its base of 400 much of the added grit stays hidden, so the
    // wheel also decides how clearly velocity is heard.
    out.push_back(make("Bit Floor", Category::Bass, {"low", "digital", "lofi"},
                       "A bit-crushed bass with a lo-fi edge for electronic grooves. Velocity crushes harder; the "
                       "mod wheel opens the filter over the steps.")
                      .osc(0, tb("Digital", "Bit Crush Saw").pos(0.2f).gain(0.5f))
                      .osc(1, sine().oct(-1).gain(0.35f))
                      .amp(2.0f, 300.0f, 0.75f, 70.0f)
                      .filter(Lp24, 400.0f, 1.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.9f)
                      .route(MOD_WHEEL, CUTOFF, 0.6f)
                      .trim(-12.2f)
                      .look(mercury(1)));
}

// Appends the leads to out. Several of them use one pattern for wheel vibrato: a small fixed route
// from LFO1 to the pitch, and a route from the wheel to LFO1_DEPTH marked MIRRORED. The second
// route only scales the first, so the two must be added or removed together. Leave out the LFO1
// route and the wheel has nothing to deepen.
void lead(std::vector<Design>& out) {
    // LFO1 goes to both oscillators with the same amount. If it moved just one, the detune between
    // the saws would widen and narrow with the vibrato instead of the whole tone swaying. An
    // oscillator added here needs its own pitch route for the same reason.
    out.push_back(make("Silver Thread", Category::Lead, {"mid", "bright", "solo"},
                       "A singing saw lead for melodies between C4 and C6. Velocity brightens it; the mod wheel "
                       "deepens the vibrato.")
                      .osc(0, saw().gain(0.45f))
                      .osc(1, saw().fine(6.0f).gain(0.3f))
                      .amp(4.0f, 300.0f, 0.85f, 180.0f)
                      .filter(Lp12, 1300.0f, 0.9f)
                      .lfo(0, Sine, 5.5f)
                      .route(LFO1, osc_dest(0, PITCH), 0.12f)
                      .route(LFO1, osc_dest(1, PITCH), 0.12f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, CUTOFF, 0.4f)
                      .reverb(0.4f, 0.4f, 0.18f)
                      .trim(-10.3f)
                      .look(steel_disc()));
    // ENV2 sustains at 0.2, so a held note settles a little above its resting sync position.
    // Velocity scales that whole movement, peak and sustain alike, while the wheel adds an offset
    // of its own on the same table.
    out.push_back(make("Sync Scream", Category::Lead, {"high", "sync", "aggressive"},
                       "A hard-sync lead that screams when pushed; play held notes and bends. Velocity sweeps the "
                       "sync; the mod wheel sweeps it further.")
                      .osc(0, tb("Hard Sync", "Sync Square").pos(0.2f).gain(0.5f))
                      .amp(3.0f, 300.0f, 0.8f, 150.0f)
                      .env(1, 2.0f, 600.0f, 0.2f, 200.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.5f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .delay(330.0f, 0.3f, 0.18f)
                      .trim(-11.1f)
                      .look(brass_plate()));
    // The breath is oscillator 2, a sample-and-hold table at its far end with a gain of only 0.03.
    // Velocity raises that gain and leaves the sine and triangle as they are, so a hard note gets
    // airier and not brighter. The vibrato moves the sine, not the triangle above it.
    out.push_back(make("Glass Whistle", Category::Lead, {"high", "pure", "airy"},
                       "A pure whistle from a sine and a soft triangle, for high melodies. Velocity adds breath; the "
                       "mod wheel adds vibrato.")
                      .osc(0, sine().gain(0.5f))
                      .osc(1, triangle().oct(1).gain(0.12f))
                      .osc(2, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.03f))
                      .amp(20.0f, 300.0f, 0.9f, 220.0f)
                      .lfo(0, Sine, 5.0f)
                      .route(LFO1, osc_dest(0, PITCH), 0.1f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(2, GAIN), 1.0f)
                      .reverb(0.6f, 0.5f, 0.25f)
                      .trim(-10.9f)
                      .look(glass_disc()));
    // The table starts at its first vowel, position 0.0. Velocity moves it by no more than 0.2 so
    // that hard notes stay close to that vowel, and the wheel's 1.0 is what travels through the
    // others. No route scales LFO1 here, so the vibrato keeps one depth.
    out.push_back(make("Formant Tenor", Category::Lead, {"mid", "vocal", "expressive"},
                       "A vocal lead that sings vowels; play slow phrases around C3 to C5. Velocity opens the vowel; "
                       "the mod wheel glides from A to E to I.")
                      .osc(0, tb("Vocal Formants", "Vowels A E I O U").pos(0.0f).gain(0.6f))
                      .amp(30.0f, 300.0f, 0.9f, 250.0f)
                      .lfo(0, Sine, 5.2f)
                      .route(LFO1, osc_dest(0, PITCH), 0.1f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.2f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.5f, 0.4f, 0.2f)
                      .trim(-9.7f)
                      .look(drum_membrane(0, 2400.0f)));
    // LFO1 goes to the table position, so the same wheel pattern that gives vibrato elsewhere
    // gives a change of pulse width here. The position rests at 0.5, in the middle, which leaves
    // the wobble room on both sides.
    out.push_back(make("Square Hero", Category::Lead, {"mid", "retro", "square"},
                       "A chunky square lead for game-like tunes; play fast runs. Velocity opens the filter; the mod "
                       "wheel adds a slow pulse-width wobble.")
                      .osc(0, tb("Pulse Width", "Soft Pulse Width").pos(0.5f).gain(0.5f))
                      .amp(2.0f, 200.0f, 0.8f, 100.0f)
                      .filter(Lp12, 900.0f, 0.8f)
                      .lfo(0, Triangle, 3.0f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.1f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, CUTOFF, 0.8f)
                      .trim(-2.3f)
                      .look(steel_plate()));
    // ENV2 takes 80 to rise where the amplitude takes 25, so the note is already loud when the
    // brightness arrives. That delay is the bloom; make the two attacks equal and it is gone. The
    // sustain of 0.5 keeps half of the added index on a held note.
    out.push_back(make("FM Brass Lead", Category::Lead, {"mid", "fm", "brass"},
                       "A brassy FM lead that blooms as it sustains; play held notes. Velocity raises the index for "
                       "a harder blow; the mod wheel opens the brass further.")
                      .osc(0, tb("FM and PM", "Feedback Sine to Saw").pos(0.1f).gain(0.55f))
                      .amp(25.0f, 400.0f, 0.85f, 180.0f)
                      .env(1, 80.0f, 500.0f, 0.5f, 200.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.6f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.8f)
                      .reverb(0.4f, 0.5f, 0.15f)
                      .trim(-12.1f)
                      .look(brass_disc()));
    // No route names ENV2 here. It is used through .env(1) on the bell oscillator, which fades
    // that layer to nothing in 500 while the sine holds at 0.8. Taking .env(1) away would leave
    // the bell sounding for as long as the key is down.
    out.push_back(make("Mono Chime Lead", Category::Lead, {"high", "bell", "clear"},
                       "A lead with a bell attack and a sine body, for melodies above C5. Velocity brightens the "
                       "attack; the mod wheel adds echo.")
                      .osc(0, sine().gain(0.5f))
                      .osc(1, tb("Bells", "Glass Bar").pos(0.3f).gain(0.3f).env(1))
                      .amp(3.0f, 300.0f, 0.8f, 200.0f)
                      .env(1, 1.0f, 500.0f, 0.0f, 300.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 0.8f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.4f)
                      .delay(280.0f, 0.35f, 0.1f, true)
                      .trim(-11.7f)
                      .look(glass_plate()));
    // No LFO and no second envelope: a held note keeps its colour until the player moves the
    // wheel. The low-pass at 4000 has no route and simply rounds off the top of the folds, however
    // deep they get.
    out.push_back(make("Folded Lead", Category::Lead, {"mid", "gritty", "fold"},
                       "A gritty folded lead that cuts through a mix; play riffs at C4 to C5. Velocity folds deeper; "
                       "the mod wheel sweeps the fold.")
                      .osc(0, tb("Wavefolding", "Soft Fold").pos(0.3f).gain(0.5f))
                      .amp(3.0f, 300.0f, 0.8f, 140.0f)
                      .filter(Lp12, 4000.0f, 0.8f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .trim(-13.2f)
                      .look(aluminium_plate()));
    // The attack of 35 lets the tone speak softly, as a blown note does. Velocity changes the
    // table and the wheel changes the vibrato depth, so buzz and vibrato can be played apart from
    // each other.
    out.push_back(make("Reed Solo", Category::Lead, {"mid", "woodwind", "reed"},
                       "A reedy solo voice from the hollow-to-reed table; play legato phrases. Velocity adds reed "
                       "buzz; the mod wheel adds vibrato.")
                      .osc(0, tb("Additive", "Hollow to Reed").pos(0.4f).gain(0.55f))
                      .amp(35.0f, 300.0f, 0.9f, 160.0f)
                      .lfo(0, Sine, 4.8f)
                      .route(LFO1, osc_dest(0, PITCH), 0.1f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.5f)
                      .reverb(0.35f, 0.5f, 0.15f)
                      .trim(-11.8f)
                      .look(oil(3)));
    // The wheel's two amounts have opposite signs that match the detune: the saw at -10 is pushed
    // by -0.15 and the one at +10 by +0.15. They move apart evenly and the pitch between them
    // stays put. Swapping the signs would first pull the saws together.
    out.push_back(make("Bright Unison Lead", Category::Lead, {"high", "wide", "supersaw"},
                       "A wide pair of detuned saws for big anthem melodies, struck in phase so every note speaks "
                       "at once. Velocity opens the filter; the mod wheel widens the detune.")
                      // Two saws of their own rather than one in unison, whose voices
                      // start spread and take a third of a second to sound whole.
                      .osc(0, saw().fine(-10.0f).pan(-0.6f).gain(0.4f))
                      .osc(1, saw().fine(10.0f).pan(0.6f).gain(0.4f))
                      .amp(5.0f, 300.0f, 0.85f, 200.0f)
                      .filter(Lp24, 3500.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.35f)
                      .route(MOD_WHEEL, osc_dest(0, PITCH), -0.15f)
                      .route(MOD_WHEEL, osc_dest(1, PITCH), 0.15f)
                      .reverb(0.5f, 0.4f, 0.15f)
                      .trim(-11.8f)
                      .look(water(1)));
    // The peak belongs to the table and no filter is set, so moving the position is what moves the
    // resonance. Velocity has half the wheel's reach (0.5 against 1.0) on that one position, which
    // leaves the full sweep to the hand.
    out.push_back(make("Phase Lead", Category::Lead, {"mid", "digital", "resonant"},
                       "A phase-distortion lead with a resonant peak that moves; play held notes. Velocity moves "
                       "the peak up; the mod wheel sweeps it by hand.")
                      .osc(0, tb("Phase Distortion", "PD Resonance").pos(0.2f).gain(0.5f))
                      .amp(3.0f, 300.0f, 0.8f, 160.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.5f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .delay(375.0f, 0.25f, 0.12f)
                      .trim(-7.4f)
                      .look(mercury(0)));
}

// Appends the pads to out. Their attacks run from 250 to 900 and their releases from 1200 to 2500,
// so the tail of one chord lies under the start of the next. The trims were measured on a held
// chord, so a change to unison voices or layers calls for a new trim.
void pad(std::vector<Design>& out) {
    // Velocity is negative (-0.9) and the wheel positive (1.0) on the same table position, so they
    // pull opposite ways. In this table the brighter side lies towards lower positions, by the
    // description. A hard note with the wheel up therefore gives back much of what each does
    // alone.
    out.push_back(make("Cathedral Air", Category::Pad, {"wide", "slow", "airy"},
                       "A slow, breathing pad for long chords. Velocity brightens the swell; the mod wheel moves the "
                       "table towards the choir.")
                      .osc(0, tb("Vocal Formants", "Low Choir Oh Ah").pos(0.2f).unison(3, 10.0f).gain(0.4f))
                      .osc(1, sine().oct(-1).gain(0.2f))
                      .amp(900.0f, 1500.0f, 0.85f, 2500.0f)
                      .lfo(0, Sine, 0.15f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.1f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.9f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.8f, 0.4f, 0.35f)
                      .trim(-6.1f)
                      .look(water(0)));
    // The wheel goes to CHORUS_DEPTH and not to the mix, so the share of chorused sound stays as
    // set and its movement gets wider. The second saw, an octave up, has its own slight detune so
    // that it does not fuse with the unison stack below.
    out.push_back(make("Warm Strings", Category::Pad, {"wide", "warm", "strings"},
                       "A warm string-machine pad; play chords across C3 to C5. Velocity opens the filter; the mod "
                       "wheel thickens the chorus.")
                      .osc(0, saw().unison(3, 12.0f).gain(0.35f))
                      .osc(1, saw().oct(1).fine(5.0f).gain(0.15f))
                      .amp(400.0f, 800.0f, 0.85f, 1400.0f)
                      .filter(Lp12, 2200.0f, 0.7f)
                      .route(VELOCITY, CUTOFF, 0.3f)
                      .route(MOD_WHEEL, CHORUS_DEPTH, 0.5f)
                      .chorus(0.4f, 0.5f, 0.4f)
                      .reverb(0.6f, 0.5f, 0.25f)
                      .trim(-5.8f)
                      .look(drum_membrane(0, 1800.0f)));
    // LFO1 reaches the gain with only 0.05, so the tremolo is shallow at its strongest. The wheel
    // scales that route, while velocity moves the drawbar table and leaves the tremolo alone.
    out.push_back(make("Glass Harmonium", Category::Pad, {"soft", "organ", "glass"},
                       "A soft harmonium of drawbar flutes with a glassy top; hold chords. Velocity adds the top "
                       "bars; the mod wheel adds slow tremolo.")
                      .osc(0, tb("Additive", "Drawbars Flutes").pos(0.3f).gain(0.45f))
                      .amp(250.0f, 800.0f, 0.9f, 1200.0f)
                      .lfo(0, Sine, 4.5f)
                      .route(LFO1, osc_dest(0, GAIN), 0.05f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .reverb(0.6f, 0.4f, 0.25f)
                      .trim(-3.3f)
                      .look(glass_plate()));
    // The amplitude is up after 600 but ENV2 climbs for 3000, so most of the bloom happens on a
    // note that is already loud. It then eases back to 0.7 over the next 4000. Velocity scales how
    // far the harmonics build; the time they take stays the same.
    out.push_back(make("Slow Bloom", Category::Pad, {"evolving", "warm", "sweep"},
                       "A pad whose harmonics build as it is held; play slow chords and wait. Velocity speeds the "
                       "bloom's reach; the mod wheel holds it open.")
                      .osc(0, tb("Additive", "Harmonic Build").pos(0.0f).gain(0.45f))
                      .osc(1, sine().oct(-1).gain(0.2f))
                      .amp(600.0f, 2000.0f, 0.85f, 2000.0f)
                      .env(1, 3000.0f, 4000.0f, 0.7f, 2000.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.8f)
                      .route(VELOCITY, ENV2_DEPTH, 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.7f, 0.5f, 0.3f)
                      .trim(-10.0f)
                      .look(oil(0)));
    // Three sources move the vowel: LFO1 by 0.08, velocity by 0.3 and the wheel by 1.0. The LFO is
    // kept smallest, so it reads as life in the voices and not as a vowel change.
    out.push_back(make("Night Choir", Category::Pad, {"dark", "vocal", "choir"},
                       "A dark choir pad singing O to A; hold minor chords low in the keyboard. Velocity opens the "
                       "vowel; the mod wheel glides it.")
                      .osc(0, tb("Vocal Formants", "Oh to Ah").pos(0.1f).unison(3, 9.0f).gain(0.4f))
                      .amp(700.0f, 1000.0f, 0.9f, 2200.0f)
                      .lfo(0, Triangle, 0.2f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.08f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.85f, 0.5f, 0.35f)
                      .trim(-6.4f)
                      .look(drum_membrane(3, 1500.0f)));
    // The wheel raises LFO1_RATE while the LFO's amount on the table stays at 0.5. The drift gets
    // quicker without covering more of the table; a route to LFO1_DEPTH would do the opposite.
    out.push_back(make("Polar Drift", Category::Pad, {"cold", "wide", "digital"},
                       "A cold digital pad drifting through a spectral table; hold wide voicings. Velocity brightens "
                       "it; the mod wheel speeds the drift.")
                      .osc(0, tb("Spectral", "Spectral Drift").pos(0.3f).unison(3, 8.0f).gain(0.4f))
                      .amp(500.0f, 1000.0f, 0.85f, 1800.0f)
                      .lfo(0, Sine, 0.08f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.5f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.4f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .reverb(0.8f, 0.3f, 0.3f)
                      .trim(-4.4f)
                      .look(glass_disc()));
    // The chorus starts with a mix of 0.2 and the wheel adds to it. The .chorus() call has to stay
    // for that route to have an effect to turn up. Velocity works on the filter alone.
    out.push_back(make("Velvet Room", Category::Pad, {"soft", "warm", "lush"},
                       "A soft triangle-and-saw pad for ballads; play close chords in the middle. Velocity opens the "
                       "filter; the mod wheel adds chorus.")
                      .osc(0, tb("Basic Shapes", "Triangle to Saw").pos(0.3f).unison(2, 8.0f).gain(0.45f))
                      .amp(300.0f, 1200.0f, 0.85f, 1500.0f)
                      .filter(Lp24, 1600.0f, 0.7f)
                      .route(VELOCITY, CUTOFF, 0.35f)
                      .route(MOD_WHEEL, CHORUS_MIX, 0.5f)
                      .chorus(0.3f, 0.6f, 0.2f)
                      .reverb(0.6f, 0.6f, 0.25f)
                      .trim(-7.0f)
                      .look(milk(0)));
    // The LFO, velocity and wheel routes name oscillator 1, the bell layer, and the sine is
    // untouched by them. That keeps a steady pitch under a halo that changes. Velocity is negative
    // because the brighter end of this table lies at lower positions.
    out.push_back(make("Bronze Halo", Category::Pad, {"metallic", "shimmer", "wide"},
                       "A metallic halo of bell partials over a soft body; hold single notes or fifths. Velocity "
                       "brightens the halo; the mod wheel raises its level.")
                      .osc(0, sine().gain(0.35f))
                      .osc(1, tb("Bells", "Bell to Glass").pos(0.4f).gain(0.25f))
                      .amp(500.0f, 1500.0f, 0.85f, 2500.0f)
                      .lfo(0, Sine, 0.12f)
                      .route(LFO1, osc_dest(1, WT_POS), 0.2f)
                      .route(VELOCITY, osc_dest(1, WT_POS), -0.9f)
                      .route(MOD_WHEEL, osc_dest(1, GAIN), 0.8f)
                      .reverb(0.85f, 0.3f, 0.35f)
                      .trim(-9.5f)
                      .look(bronze_disc()));
    // The sweep is LFO1 on the pulse width with 0.3, wide enough to be heard as movement in a held
    // chord. The wheel acts on the depth of that one route, so the two belong together. The filter
    // is left to velocity.
    out.push_back(make("Soft Pulse Pad", Category::Pad, {"warm", "analog", "moving"},
                       "An analog pulse pad with a slow width sweep; play chords and let them breathe. Velocity "
                       "opens the filter; the mod wheel deepens the sweep.")
                      .osc(0, tb("Pulse Width", "Pulse Width Sweep").pos(0.4f).unison(2, 10.0f).gain(0.4f))
                      .amp(350.0f, 1000.0f, 0.85f, 1400.0f)
                      .filter(Lp24, 1800.0f, 0.8f)
                      .lfo(0, Triangle, 0.25f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, CUTOFF, 0.3f)
                      .reverb(0.6f, 0.5f, 0.2f)
                      .trim(-5.7f)
                      .look(brass_plate()));
    // The reverb starts with the lowest mix of the pads, 0.15, which leaves room for the wheel's
    // 0.6. Velocity moves the notch table by a negative amount while LFO1 keeps sweeping it, so a
    // hard note shifts the middle of the sweep and does not stop it.
    out.push_back(make("Frozen Lake", Category::Pad, {"cold", "airy", "still"},
                       "A still, icy pad with a notch sweeping slowly through it; hold high chords. Velocity "
                       "brightens the ice; the mod wheel adds depth of reverb.")
                      .osc(0, tb("Spectral", "Notch Sweep").pos(0.2f).unison(2, 6.0f).gain(0.4f))
                      .osc(1, sine().oct(1).gain(0.1f))
                      .amp(800.0f, 1500.0f, 0.85f, 2500.0f)
                      .lfo(0, Sine, 0.05f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.4f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.45f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.6f)
                      .reverb(0.9f, 0.2f, 0.15f)
                      .trim(-4.0f)
                      .look(water(3)));
    // No filter and no LFO: the table moves when velocity or the wheel moves it, and the chorus
    // and three unison voices give the held chord its motion. Both routes go the same way, towards
    // the even harmonics.
    out.push_back(make("Amber Fields", Category::Pad, {"warm", "golden", "slow"},
                       "A golden, slow pad from odd-to-even harmonics; play open fifths and add the third. Velocity "
                       "shifts the balance to even; the mod wheel sweeps it.")
                      .osc(0, tb("Spectral", "Odd to Even").pos(0.2f).unison(3, 9.0f).gain(0.4f))
                      .amp(600.0f, 1200.0f, 0.9f, 2000.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .chorus(0.25f, 0.4f, 0.3f)
                      .reverb(0.7f, 0.5f, 0.25f)
                      .trim(-9.8f)
                      .look(oil(1)));
}

// Appends the keyboards to out. The sustain level tells the two kinds apart: the organs hold at
// 1.0 for as long as the key is down, while the struck and plucked ones settle at 0.3 or less, or
// fade out altogether. Raising a sustain here changes which kind of instrument the preset sounds
// like.
void keys(std::vector<Design>& out) {
    // The tine is oscillator 1 with its own envelope, gone after 400 while the sine rings on for
    // 2500. Velocity raises the gain of that layer and so changes the attack more than the body.
    // LFO1 moves both pan and gain of the sine, and the wheel brings in the two together through
    // one depth.
    out.push_back(make("Tine Piano", Category::Keys, {"electric", "classic", "bell"},
                       "An electric tine piano; play chords and melodies in the middle. Velocity makes the tine bark; "
                       "the mod wheel adds tremolo.")
                      .osc(0, sine().gain(0.55f))
                      .osc(1, tb("FM and PM", "FM 1 to 7 Metallic").pos(0.3f).gain(0.1f).env(1))
                      .amp(2.0f, 2500.0f, 0.25f, 300.0f, -0.5f)
                      .env(1, 1.0f, 400.0f, 0.0f, 200.0f)
                      .lfo(0, Sine, 4.5f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(LFO1, osc_dest(0, PAN), 0.35f)
                      .route(LFO1, osc_dest(0, GAIN), 0.15f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .trim(-8.6f)
                      .look(steel_disc()));
    // Pitch and gain both read LFO1, so they rise and fall in step, as they would from one rotor;
    // two LFOs would drift apart. With a sustain of 1.0 the decay of 50 has nowhere to fall to,
    // and the note stays level until release.
    out.push_back(make("Drawbar Organ", Category::Keys, {"organ", "gospel", "classic"},
                       "A gospel drawbar organ; play chords with the left hand and runs with the right. Velocity "
                       "adds the top bars; the mod wheel adds the rotary wobble.")
                      .osc(0, tb("Additive", "Drawbars Gospel").pos(0.4f).gain(0.45f))
                      .amp(3.0f, 50.0f, 1.0f, 60.0f)
                      .lfo(0, Sine, 6.2f)
                      .route(LFO1, osc_dest(0, PITCH), 0.03f)
                      .route(LFO1, osc_dest(0, GAIN), 0.06f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.8f)
                      .chorus(0.8f, 0.3f, 0.3f)
                      .trim(-8.6f)
                      .look(brass_plate()));
    // The octave sine has its own envelope and is gone after 600, which makes it part of the
    // hammer and not of the string. The body fades to zero over 3000 even if the key is held.
    // Velocity opens the low-pass, so soft notes stay covered.
    out.push_back(make("Felt Upright", Category::Keys, {"soft", "acoustic", "intimate"},
                       "A soft felted piano tone for quiet chords. Velocity opens the hammer's brightness; the mod "
                       "wheel adds room.")
                      .osc(0, tb("Basic Shapes", "Triangle to Saw").pos(0.1f).gain(0.5f))
                      .osc(1, sine().oct(1).gain(0.12f).env(1))
                      .amp(3.0f, 3000.0f, 0.0f, 400.0f, -0.6f)
                      .env(1, 1.0f, 600.0f, 0.0f, 200.0f)
                      .filter(Lp12, 1500.0f, 0.7f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.4f, 0.6f, 0.15f)
                      .trim(-0.7f)
                      .look(milk(1)));
    // The filter is a band-pass, so raising its cutoff with velocity also thins the bottom. A hard
    // chord moves to a higher band, where a low-pass would have kept the lows and added highs.
    out.push_back(make("Snap Funk", Category::Keys, {"funky", "bright", "percussive"},
                       "A snapping, percussive pulse for tight funk comping. Velocity opens the filter sharply; "
                       "the mod wheel narrows the pulse.")
                      .osc(0, tb("Pulse Width", "Pulse Pair").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 600.0f, 0.3f, 60.0f)
                      .filter(Bp12, 1200.0f, 1.5f)
                      .route(VELOCITY, CUTOFF, 0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .trim(-0.2f)
                      .look(aluminium_plate()));
    // The glass layer sounds an octave up with a gain of only 0.08 and fades in 300. Velocity acts
    // on that gain, so a soft note is almost the plain sine and a hard one gets its shimmer at the
    // front. The chorus starts low, at 0.1, for the wheel to raise.
    out.push_back(make("Glass Tines", Category::Keys, {"electric", "glassy", "soft"},
                       "A glassy electric piano with a gentle FM shimmer; play slow voicings. Velocity raises the "
                       "shimmer; the mod wheel adds chorus.")
                      .osc(0, sine().gain(0.5f))
                      .osc(1, tb("Bells", "Glass Bar").pos(0.5f).oct(1).gain(0.08f).env(1))
                      .amp(2.0f, 2200.0f, 0.3f, 350.0f, -0.5f)
                      .env(1, 1.0f, 300.0f, 0.0f, 150.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, CHORUS_MIX, 0.5f)
                      .chorus(0.5f, 0.5f, 0.1f)
                      .trim(-7.7f)
                      .look(glass_disc()));
    // The attack of 40 gives the slow start of air through a reed. Velocity and the wheel both
    // move the table from hollow to reed, so the wheel can hold a tone that velocity would
    // otherwise set anew with each note.
    out.push_back(make("Reed Organ", Category::Keys, {"organ", "reedy", "vintage"},
                       "A breathy reed organ for hymns; play sustained chords. Velocity adds reed; the mod wheel "
                       "moves the table towards the reed.")
                      .osc(0, tb("Additive", "Hollow to Reed").pos(0.2f).gain(0.45f))
                      .amp(40.0f, 100.0f, 1.0f, 150.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.5f, 0.5f, 0.2f)
                      .trim(-10.8f)
                      .look(oil(0)));
    // The high-pass at 200 takes weight out of the low notes. The upper register is a separate saw
    // an octave up whose gain the wheel controls, with the MIRRORED flag used for the wheel
    // tremolos. Velocity sharpens the lower register and leaves the upper one as it is.
    out.push_back(make("Harpsichord Pluck", Category::Keys, {"baroque", "bright", "plucked"},
                       "A bright quilled harpsichord for counterpoint. Velocity adds the quill's edge; the mod wheel "
                       "adds the second register an octave up.")
                      .osc(0, tb("Basic Shapes", "Saw Brightness").pos(0.2f).gain(0.45f))
                      .osc(1, saw().oct(1).gain(0.12f))
                      .amp(1.0f, 1800.0f, 0.0f, 250.0f, -0.6f)
                      .filter(Hp12, 200.0f, 0.7f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 1.2f)
                      .route(MOD_WHEEL, osc_dest(1, GAIN), 1.0f, MIRRORED)
                      .trim(-2.7f)
                      .look(brass_disc()));
    // Velocity is negative because the bright strike of this bar table lies towards low positions;
    // a positive amount would soften hard notes. The longer ring under the wheel comes from the
    // reverb, since the amplitude envelope still fades out in 900.
    out.push_back(make("Marimba Keys", Category::Keys, {"wooden", "mallet", "warm"},
                       "Warm wooden bars for arpeggios in the middle register. Velocity brightens the strike; the "
                       "mod wheel lengthens the ring.")
                      .osc(0, tb("Bells", "Marimba Bar").pos(0.3f).gain(0.55f))
                      .amp(1.0f, 900.0f, 0.0f, 300.0f, -0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.6f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.4f, 0.5f, 0.15f)
                      .trim(0.7f)
                      .look(drum_membrane(2, 3000.0f)));
    // The octave sine has no envelope of its own and follows the amplitude, while ENV2 moves only
    // the FM table below it. The attack therefore brightens and clears within 500 over a tone that
    // carries on. Velocity scales that movement through ENV2_DEPTH.
    out.push_back(make("Digital Piano 84", Category::Keys, {"digital", "bright", "eighties"},
                       "A bright digital piano in the manner of early FM keyboards; play pop chords. Velocity adds "
                       "attack; the mod wheel adds stereo chorus.")
                      .osc(0, tb("FM and PM", "FM 1 to 2 Index").pos(0.2f).gain(0.5f))
                      .osc(1, sine().oct(1).gain(0.15f))
                      .amp(1.0f, 2000.0f, 0.2f, 300.0f, -0.5f)
                      .env(1, 1.0f, 500.0f, 0.0f, 200.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.5f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, CHORUS_MIX, 0.5f)
                      .chorus(0.6f, 0.4f, 0.15f)
                      .trim(-8.2f)
                      .look(steel_plate()));
    // The octave sine fades in 300, well before the bell's 1200, and adds a glint to the start.
    // The echo is set up with a mix of 0.05, barely there, and the wheel raises it. Velocity is
    // negative, as on the other glass bars meant to brighten.
    out.push_back(make("Toy Celesta", Category::Keys, {"high", "sweet", "music-box"},
                       "A toy celesta for sweet high melodies. Velocity brightens the bell; the mod wheel adds "
                       "echoes.")
                      .osc(0, tb("Bells", "Glass Bar").pos(0.2f).gain(0.5f))
                      .osc(1, sine().oct(1).gain(0.15f).env(1))
                      .amp(1.0f, 1200.0f, 0.0f, 400.0f, -0.5f)
                      .env(1, 1.0f, 300.0f, 0.0f, 200.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.6f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.35f)
                      .delay(250.0f, 0.3f, 0.05f, true)
                      .trim(-2.9f)
                      .look(glass_plate()));
}

// Appends the plucks to out. Some fade to a sustain of zero. Five of them (Nylon Flick, Vowel
// Pluck, Koto Pick, Comb Pluck, Folk Mandolin) share another tail: a sustain of 0.004, a release
// of 700 and a sixth number of 0.6. Anyone changing that tail in one should compare it with the
// other four.
void pluck(std::vector<Design>& out) {
    // Two routes open the filter in different ways. ENV2 adds 0.5 and lets go within 300, velocity
    // adds up to 0.35 that lasts for the whole note. Velocity does not scale the envelope here, so
    // soft notes keep their full snap.
    out.push_back(make("Harp Drop", Category::Pluck, {"soft", "harp", "arpeggio"},
                       "A soft harp pluck for arpeggios across the keyboard. Velocity opens the filter; the mod "
                       "wheel adds space.")
                      .osc(0, tb("Basic Shapes", "Sine to Saw").pos(0.4f).gain(0.55f))
                      .amp(1.0f, 700.0f, 0.0f, 400.0f, -0.6f)
                      .env(1, 1.0f, 300.0f, 0.0f, 200.0f)
                      .filter(Lp12, 900.0f, 0.8f)
                      .route(ENV2, CUTOFF, 0.5f)
                      .route(VELOCITY, CUTOFF, 0.35f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.5f, 0.4f, 0.15f)
                      .trim(0.2f)
                      .look(drum_membrane(0, 2600.0f)));
    // Velocity has two targets, the cutoff and the table, so a hard note has more harmonics and
    // also lets more of them through. The wheel raises the resonance at whatever cutoff velocity
    // has set.
    out.push_back(make("Nylon Flick", Category::Pluck, {"guitar", "warm", "short"},
                       "A warm nylon-string flick; play broken chords. Velocity brightens the string; the mod wheel "
                       "adds a little body resonance.")
                      .osc(0, tb("Phase Distortion", "PD Saw").pos(0.3f).gain(0.55f))
                      .amp(1.0f, 800.0f, 0.004f, 700.0f, -0.6f, 0.6f)
                      .filter(Lp12, 1400.0f, 1.0f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.6f)
                      .route(MOD_WHEEL, RESONANCE, 0.3f)
                      .trim(-3.7f)
                      .look(brass_plate()));
    // The tine lives for only 120, a fifth of the body's 600, so it is heard as the thumb leaving
    // the metal. Velocity acts on its gain, and the sine keeps its level whatever the touch.
    out.push_back(make("Kalimba Chip", Category::Pluck, {"mallet", "thumb", "bright"},
                       "A thumb-piano pluck with a bright tine; play pentatonic patterns. Velocity raises the tine's "
                       "FM bite; the mod wheel adds echo.")
                      .osc(0, sine().gain(0.55f))
                      .osc(1, tb("FM and PM", "FM 3 to 2 Index").pos(0.4f).oct(1).gain(0.1f).env(1))
                      .amp(1.0f, 600.0f, 0.0f, 300.0f, -0.6f)
                      .env(1, 1.0f, 120.0f, 0.0f, 80.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.35f)
                      .delay(300.0f, 0.3f, 0.05f, true)
                      .trim(-4.0f)
                      .look(bronze_disc()));
    // The filter closes in 250, half of the amplitude's 500, so the second half of the pluck is
    // dull and quiet. The wheel lifts the cutoff by a fixed amount and thereby lets that half be
    // heard, which sounds like a longer decay although the envelope is unchanged.
    out.push_back(make("Synth Pluck Gold", Category::Pluck, {"edm", "bright", "short"},
                       "A bright synth pluck for chords on the off-beat. Velocity deepens the filter snap; the mod "
                       "wheel lengthens the decay by opening the filter.")
                      .osc(0, saw().unison(3, 12.0f).gain(0.4f))
                      .amp(1.0f, 500.0f, 0.0f, 250.0f, -0.6f)
                      .env(1, 1.0f, 250.0f, 0.0f, 200.0f)
                      .filter(Lp24, 500.0f, 1.0f)
                      .route(ENV2, CUTOFF, 0.7f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, CUTOFF, 0.5f)
                      .reverb(0.5f, 0.4f, 0.15f)
                      .trim(4.9f)
                      .look(brass_plate()));
    // ENV2 throws the vowel forward almost at once and lets it slide back over 300: that slide is
    // the syllable. Velocity changes how far it is thrown. The wheel moves the point it slides
    // back to.
    out.push_back(make("Vowel Pluck", Category::Pluck, {"vocal", "quirky", "short"},
                       "A pluck that says 'wa'; play syncopated chords. Velocity opens the vowel; the mod wheel "
                       "moves it from A to E.")
                      .osc(0, tb("Vocal Formants", "Ah to Ee").pos(0.1f).gain(0.55f))
                      .amp(1.0f, 600.0f, 0.004f, 700.0f, -0.6f, 0.6f)
                      .env(1, 1.0f, 300.0f, 0.0f, 150.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.4f)
                      .route(VELOCITY, ENV2_DEPTH, 0.8f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .trim(0.9f)
                      .look(drum_membrane(1, 2200.0f)));
    // The sway is LFO1 on the pitch with 0.15, more than the leads' 0.1 to 0.12 and at a slower
    // rate. The wheel scales it by the same MIRRORED route as their vibrato. Velocity moves the
    // sync table and never the pitch.
    out.push_back(make("Koto Pick", Category::Pluck, {"string", "bright", "eastern"},
                       "A bright picked string for pentatonic melodies. Velocity sharpens the pick; the mod wheel "
                       "adds a slow pitch sway as if the string were pressed.")
                      .osc(0, tb("Hard Sync", "Sync Saw Gentle").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 900.0f, 0.004f, 700.0f, -0.6f, 0.6f)
                      .lfo(0, Sine, 4.0f)
                      .route(LFO1, osc_dest(0, PITCH), 0.15f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.8f)
                      .trim(1.0f)
                      .look(steel_plate()));
    // With 350 this has the shortest amplitude decay of the plucks, and it needs no filter
    // envelope: the note is over before a closing filter would be noticed. Velocity sets the
    // cutoff once for the whole note.
    out.push_back(make("Pizzicato", Category::Pluck, {"strings", "orchestral", "short"},
                       "Orchestral pizzicato for bouncing lines. Velocity brightens the pluck; the mod wheel adds "
                       "hall.")
                      .osc(0, saw().gain(0.5f))
                      .amp(1.0f, 350.0f, 0.0f, 200.0f, -0.6f)
                      .filter(Lp12, 1500.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.6f, 0.5f, 0.15f)
                      .trim(1.5f)
                      .look(glass_disc()));
    // The echo has a feedback of 0.35, so the repeats shrink quickly: the third is down to about
    // 0.35 x 0.35 = 0.12 of the first. The wheel changes how loud they are in the mix, not how
    // many there are.
    out.push_back(make("Digital Drip", Category::Pluck, {"digital", "bright", "lofi"},
                       "A dripping sample-and-hold pluck for glitchy arpeggios. Velocity crushes the steps; the "
                       "mod wheel feeds the echo.")
                      .osc(0, tb("Digital", "Sample Hold Sine").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 450.0f, 0.0f, 250.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.5f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.4f)
                      .delay(190.0f, 0.35f, 0.1f, true)
                      .trim(0.2f)
                      .look(steel_plate()));
    // The sample-and-hold layer is the burst and the triangle gives it a pitch, both with a gain
    // of 0.3. Velocity moves the cutoff and the wheel raises the resonance at that cutoff, so the
    // ring is higher on a hard note than on a soft one.
    out.push_back(make("Comb Pluck", Category::Pluck, {"metallic", "resonant", "string"},
                       "A comb-filtered noise burst that rings like a plucked wire. Velocity brightens the strike; "
                       "the mod wheel raises the ring.")
                      .osc(0, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.3f))
                      .osc(1, triangle().gain(0.3f))
                      .amp(1.0f, 400.0f, 0.004f, 700.0f, -0.6f, 0.6f)
                      .filter(Lp12, 1800.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(MOD_WHEEL, RESONANCE, 0.4f)
                      .trim(2.3f)
                      .look(aluminium_plate()));
    // The square LFO reaches the two courses with opposite signs, 0.35 and -0.35, so one is loud
    // while the other is soft. As they are panned to -0.6 and 0.6, the tremolo picks from side to
    // side. With equal signs both would pulse together. Velocity changes the table of the first
    // course only.
    out.push_back(make("Folk Mandolin", Category::Pluck, {"string", "bright", "tremolo"},
                       "A bright double-course pluck; play melodies and let the wheel add tremolo picking. Velocity "
                       "brightens the course; the mod wheel brings the tremolo in.")
                      .osc(0, tb("Phase Distortion", "PD Square").pos(0.05f).pan(-0.6f).gain(0.45f))
                      .osc(1, tb("Phase Distortion", "PD Square").pos(0.05f).fine(6.0f).pan(0.6f).gain(0.3f))
                      .amp(2.5f, 1000.0f, 0.004f, 700.0f, -0.6f, 0.6f)
                      .lfo(0, Square, 9.0f)
                      .route(LFO1, osc_dest(0, GAIN), 0.35f)
                      .route(LFO1, osc_dest(1, GAIN), -0.35f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .trim(-5.2f)
                      .look(brass_disc()));
}

// Appends the bells to out. All ten decay to a sustain of zero, so holding a key does not keep
// them sounding; their length is in the decay and release. In most of the presets that play one of
// the Bells tables the velocity amount is negative, because a harder strike means a lower position
// there. Flipping the sign would make hard strikes duller.
void bell(std::vector<Design>& out) {
    // The release of 3000 is nearly as long as the decay of 4000, so a short tap still rings.
    // Velocity moves the table by -1.2, twice the amount used on the glass bars, which gives a
    // wide span between a soft and a hard strike.
    out.push_back(make("Church Bell", Category::Bell, {"bell", "large", "dark"},
                       "A large church bell; play single low notes and let them ring. Velocity strikes it harder; "
                       "the mod wheel adds the hall.")
                      .osc(0, tb("Bells", "Church Bell").pos(0.2f).gain(0.55f))
                      .amp(1.0f, 4000.0f, 0.0f, 3000.0f, -0.7f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -1.2f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.8f, 0.4f, 0.2f)
                      .trim(-2.1f)
                      .look(bronze_disc()));
    // Velocity at -0.6 moves towards the hard end of the glass table. The echo is set up at a mix
    // of 0.05 with its feedback fixed at 0.35, so the wheel brings the repeats forward without
    // making them run on longer.
    out.push_back(make("Glass Mallet", Category::Bell, {"mallet", "glass", "bright"},
                       "Glass bars struck with soft mallets; play arpeggios high up. Velocity hardens the mallet; "
                       "the mod wheel adds echoes.")
                      .osc(0, tb("Bells", "Glass Bar").pos(0.4f).gain(0.5f))
                      .amp(1.0f, 1800.0f, 0.0f, 800.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.6f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.4f)
                      .delay(420.0f, 0.35f, 0.05f, true)
                      .trim(-1.9f)
                      .look(glass_plate()));
    // The reverb is already part of the sound at a mix of 0.2, and the wheel adds to it. The table
    // route has the same -1.2 as the church bell, so touch has the same wide span on both.
    out.push_back(make("Tubular Hall", Category::Bell, {"bell", "orchestral", "tubular"},
                       "Orchestral tubular bells; play slow melodies in the upper middle. Velocity strikes them "
                       "harder; the mod wheel deepens the hall.")
                      .osc(0, tb("Bells", "Tubular Chime").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 3000.0f, 0.0f, 2000.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -1.2f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.75f, 0.4f, 0.2f)
                      .trim(-1.0f)
                      .look(brass_disc()));
    // The strike is a quiet FM layer two octaves up that fades in 250; velocity sets its gain. The
    // motor is LFO1 on the gain of the sine body, so the tremolo is heard in the ring and leaves
    // the strike alone.
    out.push_back(make("FM Vibes", Category::Bell, {"mallet", "fm", "jazz"},
                       "A vibraphone from two FM operators; play jazz voicings. Velocity raises the strike's index; "
                       "the mod wheel turns the motor on.")
                      .osc(0, sine().gain(0.55f))
                      .osc(1, tb("FM and PM", "FM 1 to 3 Index").pos(0.3f).oct(2).gain(0.08f).env(1))
                      .amp(1.0f, 2500.0f, 0.0f, 900.0f, -0.6f)
                      .env(1, 1.0f, 250.0f, 0.0f, 150.0f)
                      .lfo(0, Sine, 5.5f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(LFO1, osc_dest(0, GAIN), 0.3f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .trim(-5.7f)
                      .look(steel_plate()));
    // The amplitude rises in 5 but ENV2 takes 1500 to move the table, so the colour swells after
    // the blow. Here velocity is positive, unlike on the struck bars: this table gets brighter
    // upwards, by the description. ENV2, velocity and the wheel all push the same position.
    out.push_back(make("Gong Wash", Category::Bell, {"gong", "dark", "long"},
                       "A gong that swells after the strike; play a low note and hold. Velocity brightens the wash; "
                       "the mod wheel sweeps the cluster.")
                      .osc(0, tb("Bells", "Gong Cluster").pos(0.2f).gain(0.55f))
                      .amp(5.0f, 5000.0f, 0.0f, 3000.0f, -0.6f)
                      .env(1, 1500.0f, 3000.0f, 0.3f, 2000.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.4f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.8f)
                      .reverb(0.8f, 0.5f, 0.2f)
                      .trim(3.0f)
                      .look(bronze_disc().sized(40.0f)));
    // Velocity (-0.6) and the wheel (0.8) move the plate's table in opposite directions from 0.3.
    // Hard notes go to the bright side and the wheel goes to the side where the partials spread,
    // so using both gives something in between.
    out.push_back(make("Metal Plate Hit", Category::Bell, {"metallic", "industrial", "plate"},
                       "A struck steel plate; play clusters for industrial hits. Velocity brightens the plate; the "
                       "mod wheel detunes its partials.")
                      .osc(0, tb("Bells", "Metal Plate").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 1500.0f, 0.0f, 1200.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.6f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.8f)
                      .reverb(0.5f, 0.4f, 0.15f)
                      .trim(2.9f)
                      .look(steel_plate()));
    // The upper sine is two octaves up and slightly off pitch, so it does not melt into the lower
    // one and sounds like a separate tooth of metal. It is gone after 200. Velocity acts on its
    // gain alone.
    out.push_back(make("Music Box", Category::Bell, {"sweet", "high", "toy"},
                       "A music-box comb; play a lullaby above C5. Velocity brightens the comb; the mod wheel adds "
                       "room.")
                      .osc(0, sine().gain(0.5f))
                      .osc(1, sine().oct(2).fine(8.0f).gain(0.15f).env(1))
                      .amp(1.0f, 1500.0f, 0.0f, 700.0f, -0.6f)
                      .env(1, 1.0f, 200.0f, 0.0f, 100.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.45f, 0.5f, 0.15f)
                      .trim(-2.6f)
                      .look(brass_plate()));
    // The table rests at 0.5 because it is pulled both ways: velocity takes it down towards the
    // bell by -1.0, the wheel takes it up towards the glass by 1.6. The wheel's larger amount lets
    // it win over a hard strike.
    out.push_back(make("Bell to Glass", Category::Bell, {"morph", "shimmer", "bell"},
                       "A bell that turns to glass as the mod wheel moves; hold notes and ride the wheel. Velocity "
                       "brightens the strike.")
                      .osc(0, tb("Bells", "Bell to Glass").pos(0.5f).gain(0.5f))
                      .amp(1.0f, 2500.0f, 0.0f, 1500.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -1.0f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.6f)
                      .reverb(0.6f, 0.4f, 0.2f)
                      .trim(-1.8f)
                      .look(glass_disc()));
    // Beating comes from the small gap between the first two sines and runs at the difference of
    // their frequencies. The wheel raises the pitch of the second sine alone, which widens the gap
    // and quickens the beat; moving both would change the note and leave the beat as it was.
    out.push_back(make("Temple Bowl", Category::Bell, {"bowl", "meditative", "long"},
                       "A singing bowl with slow beating partials; strike one note and listen. Velocity raises the "
                       "strike; the mod wheel speeds the beating.")
                      .osc(0, sine().gain(0.45f))
                      .osc(1, sine().fine(3.0f).gain(0.3f))
                      .osc(2, sine().oct(1).fine(40.0f).gain(0.12f))
                      .amp(5.0f, 5000.0f, 0.0f, 3000.0f, -0.5f)
                      .route(MOD_WHEEL, osc_dest(1, PITCH), 0.06f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .reverb(0.7f, 0.3f, 0.2f)
                      .trim(-8.9f)
                      .look(water(0)));
    // ENV2 makes the FM bite at the start and is gone after 400, a third of the way into the 1200
    // decay. Velocity scales it. The shimmer is chorus, set up at a mix of 0.1 so that the wheel
    // has something to raise.
    out.push_back(make("Steel Pan", Category::Bell, {"caribbean", "bright", "mallet"},
                       "A steel pan for calypso melodies in the middle. Velocity brightens the note; the mod wheel "
                       "adds the pan's shimmer.")
                      .osc(0, tb("FM and PM", "FM 2 to 1 Index").pos(0.2f).gain(0.5f))
                      .osc(1, sine().oct(1).gain(0.12f))
                      .amp(1.0f, 1200.0f, 0.0f, 500.0f, -0.6f)
                      .env(1, 1.0f, 400.0f, 0.0f, 200.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.4f)
                      .route(VELOCITY, ENV2_DEPTH, 0.6f)
                      .route(MOD_WHEEL, CHORUS_MIX, 0.5f)
                      .chorus(1.2f, 0.3f, 0.1f)
                      .trim(-4.3f)
                      .look(steel_disc()));
}

// Appends the textures to out. Each one has a slow amplitude envelope with a sustain of 0.85 or
// 0.9 and at least one LFO, so a single held note stays level while the LFO does the moving.
// Removing an LFO route here leaves a static drone, and any velocity or wheel route to that LFO
// then has no effect.
void texture(std::vector<Design>& out) {
    // LFO1 swings the table by 0.8 around 0.5, the middle, so it has room on both sides. Velocity
    // changes how wide the swing is and the wheel how fast it goes; neither moves the middle.
    out.push_back(make("Slow Tide", Category::Texture, {"evolving", "ambient", "motion"},
                       "An evolving bed: hold one note and the table rolls like a tide. Velocity widens the roll; "
                       "the mod wheel speeds it.")
                      .osc(0, tb("Spectral", "Band Pass Sweep").pos(0.5f).unison(2, 8.0f).gain(0.45f))
                      .osc(1, sine().oct(-1).gain(0.2f))
                      .amp(1200.0f, 2000.0f, 0.9f, 3000.0f)
                      .lfo(0, Sine, 0.1f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.8f)
                      .route(VELOCITY, LFO1_DEPTH, 0.4f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.4f)
                      .reverb(0.85f, 0.4f, 0.3f)
                      .trim(-1.4f)
                      .look(water(0)));
    // The sample-and-hold LFO jumps to a new cutoff and stays there until the next step, which
    // gives the stepped pulse; a sine would make it glide. Velocity lifts the level the steps
    // start from. The thin second layer gives the filter some hiss to work on.
    out.push_back(make("Machine Room", Category::Texture, {"dark", "industrial", "pulsing"},
                       "A low machine hum with a stepped pulse; hold a low note. Velocity brightens the pulse; the "
                       "mod wheel speeds the machinery.")
                      .osc(0, tb("Digital", "Stepped Triangle").pos(0.4f).gain(0.45f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.04f))
                      .amp(800.0f, 2000.0f, 0.9f, 2500.0f)
                      .lfo(0, SampleHold, 2.0f)
                      .filter(Lp24, 900.0f, 1.6f)
                      .route(LFO1, CUTOFF, 0.3f)
                      .route(VELOCITY, CUTOFF, 0.3f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.5f)
                      .trim(-10.0f)
                      .look(steel_plate()));
    // The two LFOs run at 0.23 and 0.37. They share no simple ratio: their cycles meet again only
    // after 23 turns of one and 37 of the other, so the shimmer and the gusts do not fall into a
    // pattern. Velocity and the wheel move the same cutoff that LFO2 is swinging.
    out.push_back(make("Wind Harp", Category::Texture, {"airy", "natural", "shimmer"},
                       "An aeolian harp in the wind: hold a chord and the harmonics shimmer. Velocity sets the gust; "
                       "the mod wheel blows harder.")
                      .osc(0, tb("Additive", "Octave Stack").pos(0.4f).gain(0.4f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.05f))
                      .amp(1500.0f, 2000.0f, 0.85f, 3000.0f)
                      .lfo(0, Sine, 0.23f)
                      .lfo(1, Triangle, 0.37f)
                      .filter(Bp12, 1200.0f, 1.5f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.5f)
                      .route(LFO2, CUTOFF, 0.4f)
                      .route(VELOCITY, CUTOFF, 0.4f)
                      .route(MOD_WHEEL, CUTOFF, 0.6f)
                      .reverb(0.8f, 0.3f, 0.3f)
                      .trim(2.4f)
                      .look(milk(0)));
    // The wheel's amount is negative, so it takes the table down from 0.3 to its darker side. The
    // filter is moved by LFO1 and velocity instead, so the wheel changes the source and not how
    // much of it gets through.
    out.push_back(make("Underworld", Category::Texture, {"dark", "drone", "deep"},
                       "A deep, dark bed that moves on its own; hold a note below C2. Velocity opens the filter; the "
                       "mod wheel drags the table darker.")
                      .osc(0, tb("Wavefolding", "Asymmetric Drive").pos(0.3f).unison(2, 12.0f).gain(0.45f))
                      .osc(1, sine().oct(-1).gain(0.25f))
                      .amp(1500.0f, 2000.0f, 0.9f, 3000.0f)
                      .lfo(0, Triangle, 0.07f)
                      .filter(Lp24, 500.0f, 1.2f)
                      .route(LFO1, CUTOFF, 0.3f)
                      .route(VELOCITY, CUTOFF, 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), -0.6f)
                      .reverb(0.8f, 0.6f, 0.25f)
                      .trim(-11.8f)
                      .look(oil(0)));
    // One sample-and-hold LFO sets both the table position and the pan of the glass layer, so each
    // drop takes on a new tone and a new place at the same moment. Two LFOs would let them change
    // apart. The sine bed has neither route and stays still in the middle.
    out.push_back(make("Glass Rain", Category::Texture, {"sparkle", "random", "bright"},
                       "Random glassy droplets over a soft bed; hold a chord. Velocity strikes the drops harder; the mod "
                       "wheel makes them fall faster.")
                      .osc(0, tb("Bells", "Glass Bar").pos(0.3f).gain(0.4f))
                      .osc(1, sine().gain(0.2f))
                      .amp(600.0f, 2000.0f, 0.9f, 2500.0f)
                      .lfo(0, SampleHold, 6.0f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.6f)
                      .route(LFO1, osc_dest(0, PAN), 0.5f)
                      .route(VELOCITY, osc_dest(0, GAIN), 1.2f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.4f)
                      .delay(240.0f, 0.4f, 0.2f, true)
                      .trim(-12.8f)
                      .look(glass_disc()));
    // The vowel and the gain follow the same LFO, so the choir gets louder as the vowel moves and
    // softer as it returns: one breath. Velocity deepens both at once. The wheel's amount on the
    // rate is negative, so pushing it up slows the breathing.
    out.push_back(make("Breathing Choir", Category::Texture, {"vocal", "breathing", "slow"},
                       "A choir that breathes in and out on its own; hold a chord. Velocity deepens the breath; the "
                       "mod wheel slows it.")
                      .osc(0, tb("Vocal Formants", "Soprano Vowels").pos(0.3f).unison(3, 8.0f).gain(0.4f))
                      .amp(1000.0f, 2000.0f, 0.9f, 2800.0f)
                      .lfo(0, Sine, 0.18f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.6f)
                      .route(LFO1, osc_dest(0, GAIN), 0.2f)
                      .route(VELOCITY, LFO1_DEPTH, 0.4f)
                      .route(MOD_WHEEL, LFO1_RATE, -0.3f)
                      .reverb(0.85f, 0.4f, 0.3f)
                      .trim(-7.5f)
                      .look(drum_membrane(0, 1200.0f)));
    // The wandering is the band-pass cutoff jumping with the sample-and-hold LFO, and the wheel
    // shifts the band it jumps around in. The static is a separate layer at a gain of 0.05 that
    // velocity turns up. Both layers go through the same filter setting.
    out.push_back(make("Radio Static", Category::Texture, {"noise", "lofi", "broken"},
                       "A broken radio between stations; hold a note and the tuning wanders. Velocity adds static; "
                       "the mod wheel tunes across the band.")
                      .osc(0, tb("Digital", "Bit Crush Sine").pos(0.5f).gain(0.4f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.05f))
                      .amp(300.0f, 1500.0f, 0.9f, 2000.0f)
                      .lfo(0, SampleHold, 3.0f)
                      .filter(Bp12, 1500.0f, 2.0f)
                      .route(LFO1, CUTOFF, 0.4f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, CUTOFF, 0.7f)
                      .trim(-3.0f)
                      .look(mercury(1)));
    // LFO1, velocity and the wheel all move the comb table from its start at 0.3, with 0.6, 0.3
    // and 0.8. Velocity and the wheel shift the place the sway happens around; the width of the
    // sway stays the same.
    out.push_back(make("Comb Forest", Category::Texture, {"organic", "resonant", "moving"},
                       "A forest of comb resonances that sway; hold one note in the middle. Velocity brightens the "
                       "combs; the mod wheel sweeps them.")
                      .osc(0, tb("Spectral", "Comb Sweep").pos(0.3f).unison(2, 6.0f).gain(0.45f))
                      .amp(900.0f, 2000.0f, 0.9f, 2500.0f)
                      .lfo(0, Sine, 0.09f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.8f)
                      .reverb(0.7f, 0.5f, 0.25f)
                      .trim(-7.9f)
                      .look(drum_membrane(3, 2000.0f)));
    // Both oscillators read the same table, at 0.2 and at 0.6, and LFO1 moves them with opposite
    // signs. As one band rises the other falls, so they meet and part in turn. Velocity scales
    // both through LFO1_DEPTH. The wheel moves the second band only and so changes the distance
    // between them.
    out.push_back(make("Twin Bands", Category::Texture, {"moving", "stereo", "spectral"},
                       "Two spectral bands that cross and part; hold a note and listen in stereo. Velocity widens "
                       "them; the mod wheel moves them apart.")
                      .osc(0, tb("Spectral", "Twin Bands").pos(0.2f).pan(-0.4f).gain(0.4f))
                      .osc(1, tb("Spectral", "Twin Bands").pos(0.6f).pan(0.4f).gain(0.4f))
                      .amp(800.0f, 2000.0f, 0.9f, 2500.0f)
                      .lfo(0, Sine, 0.13f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.4f)
                      .route(LFO1, osc_dest(1, WT_POS), -0.4f)
                      .route(VELOCITY, LFO1_DEPTH, 0.4f)
                      .route(MOD_WHEEL, osc_dest(1, WT_POS), 0.6f)
                      .reverb(0.7f, 0.4f, 0.25f)
                      .trim(-3.8f)
                      .look(water(3)));
    // The crackle is a fast sample-and-hold LFO on the gain of the main layer, and the glow is a
    // slow triangle LFO on its table. Velocity scales the first and leaves the second alone, so
    // hard notes crackle more without glowing faster.
    out.push_back(make("Ember Bed", Category::Texture, {"warm", "crackle", "slow"},
                       "A warm bed with a crackle of embers; hold a low chord. Velocity adds crackle; the mod wheel "
                       "warms the glow.")
                      .osc(0, tb("Wavefolding", "Tanh Drive").pos(0.2f).unison(2, 10.0f).gain(0.45f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.03f))
                      .amp(1000.0f, 2000.0f, 0.9f, 2500.0f)
                      .lfo(0, SampleHold, 20.0f)
                      .lfo(1, Triangle, 0.11f)
                      .filter(Lp24, 800.0f, 0.9f)
                      .route(LFO1, osc_dest(0, GAIN), 0.9f)
                      .route(LFO2, osc_dest(0, WT_POS), 0.3f)
                      .route(VELOCITY, LFO1_DEPTH, 1.0f)
                      .route(MOD_WHEEL, CUTOFF, 0.5f)
                      .reverb(0.7f, 0.6f, 0.2f)
                      .trim(-14.3f)
                      .look(oil(3)));
}

// Appends the effects to out. Their pitch routes use amounts from 2 to 24, where the vibratos in
// the other groups use about 0.1, so the pitch movement is the sound itself. A number copied from
// one kind of preset to the other would be far too large or too small.
void fx(std::vector<Design>& out) {
    // ENV2 rises for 4000 and the amplitude for 3000, so filter and pitch are still climbing after
    // full loudness is reached. Both sustain at 1.0 and hold the top until release. The cutoff and
    // the saw's pitch read the same ENV2, so velocity stretches both climbs through its depth.
    out.push_back(make("Riser Sweep", Category::FX, {"riser", "build", "noise"},
                       "A noise riser that climbs while held; hold a note for a build-up. Velocity sets how far it "
                       "climbs; the mod wheel pushes it higher.")
                      .osc(0, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.2f))
                      .osc(1, saw().gain(0.25f))
                      .amp(3000.0f, 1000.0f, 1.0f, 1500.0f)
                      .env(1, 4000.0f, 1000.0f, 1.0f, 1500.0f)
                      .filter(Bp12, 300.0f, 2.0f)
                      .route(ENV2, CUTOFF, 0.9f)
                      .route(ENV2, osc_dest(1, PITCH), 12.0f)
                      .route(VELOCITY, ENV2_DEPTH, 0.3f)
                      .route(MOD_WHEEL, CUTOFF, 0.4f)
                      .reverb(0.8f, 0.3f, 0.3f)
                      .trim(-2.7f)
                      .look(steel_plate()));
    // ENV2 starts the pitch far above the key and lets it drop to the played note within 250, just
    // before the amplitude ends at 300. Velocity scales the depth, so a harder tap starts higher
    // and falls further in the same time.
    out.push_back(make("Laser Zap", Category::FX, {"zap", "retro", "short"},
                       "A falling laser zap; tap notes anywhere. Velocity lengthens the fall; the mod wheel adds "
                       "echo.")
                      .osc(0, square().gain(0.35f))
                      .amp(1.0f, 300.0f, 0.0f, 150.0f)
                      .env(1, 1.0f, 250.0f, 0.0f, 100.0f)
                      .route(ENV2, osc_dest(0, PITCH), 24.0f)
                      .route(VELOCITY, ENV2_DEPTH, 0.5f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.5f)
                      .delay(180.0f, 0.4f, 0.1f, true)
                      .trim(-4.3f)
                      // Shown two octaves down: there the zap leaves a figure that
                      // still reads long after it, where a middle chord's fades.
                      .shown({36, 40, 43})
                      .look(aluminium_plate()));
    // The triangle LFO rises and falls at an even speed, which gives the wail, and its amount of
    // 5.0 sets the span. Velocity scales the span and the wheel the rate, so one can change
    // without the other. The sustain of 1.0 keeps it going while the key is down.
    out.push_back(make("Alarm Siren", Category::FX, {"siren", "warning", "loop"},
                       "A wailing siren; hold a note. Velocity widens the wail; the mod wheel speeds it up.")
                      .osc(0, tb("Basic Shapes", "Shape Cycle").pos(0.3f).gain(0.4f))
                      .amp(50.0f, 200.0f, 1.0f, 300.0f)
                      .lfo(0, Triangle, 0.6f)
                      .route(LFO1, osc_dest(0, PITCH), 5.0f)
                      .route(VELOCITY, LFO1_DEPTH, 0.5f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.4f)
                      .trim(-9.4f)
                      .look(brass_disc()));
    // Three envelopes overlap: env(1, ...) ends the noise of the hit after 400, env(2, ...) drives
    // ENV3 and lets the pitch fall for 1500, and the amplitude fades over 2500. The last stretch
    // is thus a tail on the played note. The wheel raises the echo's feedback, so there are more
    // repeats and not a louder first one.
    out.push_back(make("Space Drop", Category::FX, {"impact", "cinematic", "low"},
                       "A cinematic impact that falls into a long tail; strike a low note. Velocity deepens the "
                       "drop; the mod wheel lengthens the tail's echo.")
                      .osc(0, sine().gain(0.6f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.15f).env(1))
                      .amp(1.0f, 2500.0f, 0.0f, 1500.0f, -0.5f)
                      .env(1, 1.0f, 400.0f, 0.0f, 200.0f)
                      .env(2, 1.0f, 1500.0f, 0.0f, 500.0f)
                      .route(ENV3, osc_dest(0, PITCH), 12.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, DELAY_FEEDBACK, 0.2f)
                      .delay(400.0f, 0.3f, 0.15f)
                      .reverb(0.8f, 0.4f, 0.25f)
                      .trim(-6.3f)
                      .look(water(0)));
    // The sample-and-hold LFO picks a new spot in the vowel table and stays there until the next
    // step, which sounds like separate syllables. Velocity raises the rate of those steps. The
    // wheel shifts the pitch, not the vowels, so the speech goes on in a higher voice.
    out.push_back(make("Robot Talk", Category::FX, {"robot", "vocal", "random"},
                       "A robot babbling random vowels; hold a note. Velocity makes it speak faster; the mod wheel "
                       "changes its voice.")
                      .osc(0, tb("Vocal Formants", "Bright Vowels").pos(0.3f).gain(0.5f))
                      .amp(5.0f, 200.0f, 1.0f, 200.0f)
                      .lfo(0, SampleHold, 7.0f)
                      .route(LFO1, osc_dest(0, WT_POS), 0.8f)
                      .route(VELOCITY, LFO1_RATE, 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, PITCH), 7.0f)
                      .trim(-8.9f)
                      .look(drum_membrane(1, 3000.0f)));
    // Both LFOs reach the pitch at the same starting rate of 8.0: LFO1 picks a random height and
    // LFO2 adds a ramp to it, so each bubble also slides. The wheel speeds up LFO1 alone, so away
    // from rest the two no longer run together. Velocity widens the random jumps.
    out.push_back(make("Underwater Bubbles", Category::FX, {"water", "bubbles", "playful"},
                       "Bubbles rising through water; hold a note high up. Velocity makes bigger bubbles; the mod "
                       "wheel makes more of them.")
                      .osc(0, sine().gain(0.45f))
                      .amp(5.0f, 300.0f, 1.0f, 300.0f)
                      .lfo(0, SampleHold, 8.0f)
                      .lfo(1, Saw, 8.0f)
                      .route(LFO1, osc_dest(0, PITCH), 6.0f)
                      .route(LFO2, osc_dest(0, PITCH), 2.0f)
                      .route(VELOCITY, LFO1_DEPTH, 0.5f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.3f)
                      .reverb(0.5f, 0.3f, 0.2f)
                      .trim(-12.2f)
                      .look(water(1)));
    // The square LFO chops the gain and the sample-and-hold LFO jumps about in the table. They
    // start at 6.0 and 5.0, so the cuts and the changes of tone rarely coincide. Velocity speeds
    // up the tone changes and the wheel the cuts.
    out.push_back(make("Broken Transmission", Category::FX, {"glitch", "digital", "noise"},
                       "A stuttering digital transmission; hold a note and it breaks up. Velocity breaks it harder; "
                       "the mod wheel speeds the stutter.")
                      .osc(0, tb("Digital", "Sample Hold Saw").pos(0.5f).gain(0.4f))
                      .amp(3.0f, 200.0f, 1.0f, 200.0f)
                      .lfo(0, Square, 6.0f)
                      .lfo(1, SampleHold, 5.0f)
                      .route(LFO1, osc_dest(0, GAIN), 0.6f)
                      .route(LFO2, osc_dest(0, WT_POS), 0.8f)
                      .route(VELOCITY, LFO2_RATE, 0.3f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.4f)
                      .trim(-10.8f)
                      .look(mercury(1)));
    // The sample-and-hold LFO shakes the cutoff in steps, which is the rattle of the sheet, while
    // velocity lifts the whole range to let the crack through. The amplitude fades to zero over
    // 3000, so holding the keys does not prolong it. The wheel leans hard on the reverb with 0.8.
    out.push_back(make("Thunder Sheet", Category::FX, {"thunder", "metallic", "rumble"},
                       "A shaken thunder sheet; play a low cluster. Velocity adds the crack; the mod wheel deepens "
                       "the rumble's room.")
                      .osc(0, tb("Bells", "Metal Plate").pos(0.6f).gain(0.3f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.2f))
                      .amp(20.0f, 3000.0f, 0.0f, 2000.0f, -0.5f)
                      .lfo(0, SampleHold, 12.0f)
                      .filter(Lp24, 700.0f, 1.0f)
                      .route(LFO1, CUTOFF, 0.4f)
                      .route(VELOCITY, CUTOFF, 0.5f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.8f)
                      .reverb(0.85f, 0.5f, 0.25f)
                      .trim(3.5f)
                      .look(steel_plate().sized(50.0f)));
    // The wobble is LFO1 on a low-pass that rests at 300 with a resonance of 2.5, so the peak is
    // heard travelling. Velocity sets how far it travels and the wheel how often. The saw holds at
    // full sustain and gives the filter a steady source.
    out.push_back(make("Wobble Engine", Category::FX, {"wobble", "bass", "lfo"},
                       "A wobbling filter engine for drops; hold a low note. Velocity deepens the wobble; the mod "
                       "wheel speeds it up.")
                      .osc(0, saw().unison(2, 10.0f).gain(0.45f))
                      .amp(5.0f, 200.0f, 1.0f, 150.0f)
                      .lfo(0, Sine, 2.0f)
                      .filter(Lp24, 300.0f, 2.5f)
                      .route(LFO1, CUTOFF, 0.5f)
                      .route(VELOCITY, LFO1_DEPTH, 0.5f)
                      .route(MOD_WHEEL, LFO1_RATE, 0.5f)
                      .trim(-15.8f)
                      .look(drum_membrane(0, 800.0f)));
    // ENV2 starts the pitch above the key and lets it sink for 1200 until it reaches the played
    // note, while the amplitude fades over 1500. The slowing down is that fall in pitch. Velocity
    // scales how far above the note it begins.
    out.push_back(make("Tape Stop", Category::FX, {"tape", "slowdown", "effect"},
                       "A tape machine grinding to a halt; strike a chord. Velocity slows it further; the mod wheel "
                       "feeds the echo.")
                      .osc(0, tb("Basic Shapes", "Saw to Square").pos(0.4f).gain(0.45f))
                      .amp(2.0f, 1500.0f, 0.0f, 300.0f)
                      .env(1, 1.0f, 1200.0f, 0.0f, 200.0f)
                      .route(ENV2, osc_dest(0, PITCH), 12.0f)
                      .route(VELOCITY, ENV2_DEPTH, 0.5f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.5f)
                      .delay(300.0f, 0.4f, 0.1f)
                      .trim(-7.9f)
                      .look(oil(1)));
}

// Appends the microtonal presets to out. Each design makes exactly one tuning call:
// builtin_tuning() with a BUILTIN constant, or tuning() with the path of a scale file. Without it
// the preset would sound but the intervals named in its description would be wrong. Those step
// numbers belong to the chosen scale, so change the two together.
void microtonal(std::vector<Design>& out) {
    // The steady sine under the saw table gives each note a clear fundamental, against which the
    // narrow thirds can be judged. Velocity opens the filter on both layers, and the wheel raises
    // a chorus that starts at 0.1.
    out.push_back(make("Nineteen Lights", Category::Microtonal, {"19-edo", "bright", "harmonic"},
                       "A clear saw-and-sine keyboard in nineteen equal steps to the octave; play its near-just "
                       "thirds (six steps) and fifths (eleven). Velocity opens the filter; the mod wheel adds "
                       "chorus.")
                      .osc(0, tb("Basic Shapes", "Saw Brightness").pos(0.4f).gain(0.45f))
                      .osc(1, sine().gain(0.25f))
                      .amp(10.0f, 800.0f, 0.7f, 500.0f)
                      .filter(Lp12, 2000.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.4f)
                      .route(MOD_WHEEL, CHORUS_MIX, 0.5f)
                      .chorus(0.4f, 0.4f, 0.1f)
                      .builtin_tuning(BUILTIN_19)
                      .trim(-12.9f)
                      .look(glass_plate()));
    // A vibrato would blur the small steps of the scale, so its depth is tied to the wheel by the
    // MIRRORED route and its amount kept to 0.1. Velocity moves the table, which leaves the tuning
    // untouched.
    out.push_back(make("Quarter Tone Oud", Category::Microtonal, {"24-edo", "plucked", "maqam"},
                       "A plucked oud-like string in an approximation of maqam Bayati on quarter tones; play up "
                       "from C and hear its three-quarter-tone second. Velocity brightens the pluck; the mod wheel adds a slow vibrato.")
                      .osc(0, tb("Phase Distortion", "PD Saw").pos(0.3f).gain(0.55f))
                      .amp(1.0f, 1200.0f, 0.0f, 400.0f, -0.6f)
                      .lfo(0, Sine, 5.0f)
                      .route(LFO1, osc_dest(0, PITCH), 0.1f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .tuning(BAYATI)
                      .trim(-5.3f)
                      .look(bronze_disc()));
    // The rotary here is LFO1 on the gain alone, unlike the Drawbar Organ, which also sways the
    // pitch. A moving pitch would bring back the beating that just intonation removes, so keep
    // pitch routes and chorus out of this one.
    out.push_back(make("Septimal Organ", Category::Microtonal, {"just", "7-limit", "organ"},
                       "A drawbar organ in seven-limit just intonation: its harmonic seventh chords ring without "
                       "beating. Hold chords on C. Velocity adds the upper bars; the mod wheel adds the rotary.")
                      .osc(0, tb("Additive", "Drawbars Jazz").pos(0.3f).gain(0.45f))
                      .amp(3.0f, 50.0f, 1.0f, 80.0f)
                      .lfo(0, Sine, 6.0f)
                      .route(LFO1, osc_dest(0, GAIN), 0.09f)
                      .route(MOD_WHEEL, LFO1_DEPTH, 1.0f, MIRRORED)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .tuning(JUST_7)
                      .trim(-9.0f)
                      .look(brass_plate()));
    // The tone starts near the bottom of the odd-harmonic table, at 0.1, with few partials of its
    // own, so the scale is heard as overtones and not hidden by them. Velocity and the wheel both
    // add harmonics through the same position.
    out.push_back(make("Overtone Ladder", Category::Microtonal, {"harmonic series", "pure", "otonal"},
                       "The harmonic series from the eighth to the sixteenth partial laid on the keys: play up from "
                       "C and hear the overtones as a scale. Velocity brightens the tone; the mod wheel sweeps the "
                       "table.")
                      .osc(0, tb("Additive", "Odd Harmonic Build").pos(0.1f).gain(0.5f))
                      .amp(20.0f, 600.0f, 0.8f, 600.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.8f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.5f, 0.4f, 0.2f)
                      .builtin_tuning(BUILTIN_HARMONICS)
                      .trim(-12.0f)
                      .look(water(0)));
    // The upper register is a saw an octave up under the wheel, as in the Harpsichord Pluck; an
    // octave keeps the purity of the thirds. Velocity moves the table of the lower register only.
    // The filter at 3000 has no route and stays put.
    out.push_back(make("Meantone Lute Harpsichord", Category::Microtonal, {"meantone", "baroque", "historical"},
                       "A lute-harpsichord in quarter-comma meantone: pure major thirds in the near keys, a howling wolf "
                       "fifth between G sharp and E flat. Velocity sharpens the quill; the mod wheel adds the upper "
                       "register.")
                      .osc(0, tb("Phase Distortion", "PD Square").pos(0.5f).gain(0.45f))
                      .osc(1, saw().oct(1).gain(0.12f))
                      .amp(1.0f, 1100.0f, 0.0f, 400.0f, -0.4f)
                      .filter(Lp12, 3000.0f, 1.2f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, osc_dest(1, GAIN), 1.0f, MIRRORED)
                      .builtin_tuning(BUILTIN_MEANTONE)
                      .trim(-1.1f)
                      .look(brass_disc()));
    // The low-pass starts at 900 and velocity opens it by 0.8, so touch has a wide span from
    // covered to clear. There is no chorus, vibrato or detune, which would hide the differences
    // between the keys that the tuning is there to show.
    out.push_back(make("Well-Tempered Clavier", Category::Microtonal, {"well temperament", "keys", "historical"},
                       "A clavichord-like key in Kirnberger III, a well temperament where each key has its own "
                       "colour: compare C major with D flat major. Velocity brightens it; the mod wheel adds room.")
                      .osc(0, tb("Basic Shapes", "Triangle to Saw").pos(0.4f).gain(0.5f))
                      .amp(1.0f, 2000.0f, 0.0f, 300.0f, -0.6f)
                      .filter(Lp12, 900.0f, 0.7f)
                      .route(VELOCITY, CUTOFF, 0.8f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.4f, 0.5f, 0.15f)
                      .tuning(KIRNBERGER)
                      .trim(-0.4f)
                      .look(steel_disc()));
    // The chime decays for 2500 and releases for 1200, long enough for struck notes to overlap
    // into a chord. Velocity is negative on the table, as for the other struck chimes. The echo
    // starts at a mix of 0.05 for the wheel to raise.
    out.push_back(make("Tritave Bells", Category::Microtonal, {"non-octave", "bohlen-pierce", "bell"},
                       "Bells in thirteen equal steps of the tritave (3:1), a scale with no octave: play odd-harmonic "
                       "chords of steps 0, 6 and 10. Velocity strikes them harder; the mod wheel adds echo.")
                      .osc(0, tb("Bells", "Tubular Chime").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 2500.0f, 0.0f, 1200.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -1.2f)
                      .route(MOD_WHEEL, DELAY_MIX, 0.4f)
                      .delay(380.0f, 0.35f, 0.05f, true)
                      .builtin_tuning(BUILTIN_BOHLEN_PIERCE)
                      .trim(-2.2f)
                      .look(bronze_disc()));
    // Velocity (-0.45) and the wheel (1.0) move the odd-to-even table in opposite directions from
    // 0.4. There is one voice without unison or chorus, so any beating in a held cluster comes
    // from the intervals of the scale.
    out.push_back(make("Alpha Glass", Category::Microtonal, {"non-octave", "alpha", "glass"},
                       "A glassy pad in the alpha scale, equal steps of about 78 cents with no octave: hold clusters "
                       "and hear them beat into just chords. Velocity brightens it; the mod wheel moves the table.")
                      .osc(0, tb("Spectral", "Odd to Even").pos(0.4f).gain(0.45f))
                      .amp(400.0f, 1000.0f, 0.85f, 1500.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.45f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.7f, 0.4f, 0.25f)
                      .tuning(ALPHA)
                      .trim(-11.7f)
                      .look(glass_disc()));
    // The two unison voices are set with a detune of 0.0, so at rest they sound as one. The wheel
    // raises DETUNE and pulls them apart, and the gap between them is the beating partner. With a
    // single voice the wheel would have nothing to spread, so keep the unison at two or more.
    out.push_back(make("Slendro Gamelan", Category::Microtonal, {"gamelan", "metallophone", "approximation"},
                       "A metallophone in an approximation of a slendro tuning, five nearly equal steps: play "
                       "interlocking patterns on the white keys. Velocity brightens the bar; the mod wheel adds the "
                       "beating partner.")
                      .osc(0, tb("Bells", "Gong Cluster").pos(0.3f).unison(2, 0.0f).gain(0.45f))
                      .amp(1.0f, 2500.0f, 0.0f, 1200.0f, -0.6f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, DETUNE), 0.28f)
                      .tuning(SLENDRO)
                      .trim(7.1f)
                      .look(brass_plate()));
    // The two unison voices are set with a spread of 6.0, less than the pads' choirs use, so the
    // nearly pure triad is softened but not lost. Velocity moves the vowel a little way (0.3) and
    // the wheel much further (1.0).
    out.push_back(make("Thirty-One Choir", Category::Microtonal, {"31-edo", "choir", "vocal"},
                       "A choir in thirty-one equal steps, close to quarter-comma meantone with its septimal "
                       "intervals: hold steps 0, 10 and 18 for a pure-sounding triad. Velocity opens the vowel; the "
                       "mod wheel glides it.")
                      .osc(0, tb("Vocal Formants", "Ah to Ee").pos(0.2f).unison(2, 6.0f).gain(0.45f))
                      .amp(500.0f, 1000.0f, 0.9f, 1800.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.8f, 0.4f, 0.3f)
                      .builtin_tuning(BUILTIN_31)
                      .trim(-5.6f)
                      .look(drum_membrane(0, 1600.0f)));
    // The bar sound matches the Marimba Keys, with the same table, envelope and routes, so the two
    // can be compared by ear and what differs is mainly the tuning. A step is 1200 / 7 = 171
    // cents, between a semitone pair and a minor third, and four steps give a fifth of 686.
    out.push_back(make("Seven Step Marimba", Category::Microtonal, {"7-edo", "mallet", "african"},
                       "A marimba in seven equal steps to the octave, a tuning heard in some xylophone traditions: "
                       "every step is the same size. Velocity hardens the mallet; the mod wheel adds room.")
                      .osc(0, tb("Bells", "Marimba Bar").pos(0.3f).gain(0.55f))
                      .amp(1.0f, 900.0f, 0.0f, 300.0f, -0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), -0.6f)
                      .route(MOD_WHEEL, REVERB_MIX, 0.4f)
                      .reverb(0.4f, 0.5f, 0.15f)
                      .tuning(EDO_7)
                      .trim(0.1f)
                      .look(drum_membrane(2, 2800.0f)));
    // The sustain of 0.2 keeps a held tonic sounding quietly under the melody, where a sustain of
    // zero would let the drone die. Velocity and the wheel both push the sync table, so the buzz
    // can start with the touch and be carried on by hand.
    out.push_back(make("Twenty-Two Shruti", Category::Microtonal, {"22-edo", "drone", "raga"},
                       "A sitar-like string in twenty-two equal steps, near the twenty-two shrutis: hold the tonic "
                       "with the left hand and trace a raga above. Velocity adds the buzz; the mod wheel sweeps it.")
                      .osc(0, tb("Hard Sync", "Sync Saw Faded").pos(0.3f).gain(0.5f))
                      .amp(1.0f, 2500.0f, 0.2f, 800.0f, -0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 1.0f)
                      .reverb(0.5f, 0.4f, 0.2f)
                      .tuning(EDO_22)
                      .trim(0.3f)
                      .look(brass_disc()));
}

// Appends the presets made for the moving surface to out. Their wheel often drives the plate or
// dish itself: rotation, size, tension, viscosity, elasticity or exciter. For the stacks, three
// equal sines add to three times the amplitude (9.5 dB) but only three times the power (4.8 dB),
// so the plate gets about 4.8 dB more than one sine of the same loudness. The stacks of three sit
// in slots 0, 2 and 3, which leaves slot 1 free for a different layer.
void field(std::vector<Design>& out) {
    // Stacks of sines a few cents apart: the field reads them as one partial
    // whose levels add, the ear as one shimmering tone whose powers add, so
    // the plate is driven harder than one sine at the same loudness.
    out.push_back(make("Chladni Steps", Category::Field, {"plate", "pattern", "single notes"},
                       "Three sines a few cents apart, heard as one slowly shimmering tone, made for the steel plate: "
                       "play single notes up the keyboard and watch the sand jump from one nodal figure to the next. "
                       "Velocity sets how loud it shimmers; the mod wheel turns the plate by up to 45 degrees.")
                      .osc(0, sine().gain(0.5f))
                      .osc(2, sine().cents(4.0f).gain(0.5f))
                      .osc(3, sine().cents(-4.0f).gain(0.5f))
                      .amp(20.0f, 300.0f, 0.9f, 400.0f)
                      .route(MOD_WHEEL, ROTATION, 0.25f)
                      .trim(-15.9f)
                      .shown({60})
                      .look(steel_plate()));
    // The table starts at 0.1, close to a plain triangle, so soft chords draw a simple figure and
    // velocity adds the harmonics that fill it with rings. The wheel moves the point of excitation
    // and leaves the sound alone, so the change seen is the disc's own.
    out.push_back(make("Disc Mandala", Category::Field, {"disc", "mandala", "chords"},
                       "Soft triangles for the brass disc: hold chords and watch rings and spokes form a mandala. "
                       "Velocity brightens the tone and crowds the rings; the mod wheel moves the exciter off centre.")
                      .osc(0, tb("Basic Shapes", "Triangle to Saw").pos(0.1f).gain(0.5f))
                      .amp(80.0f, 500.0f, 0.9f, 800.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, EXCITER_X, 0.6f)
                      .reverb(0.5f, 0.4f, 0.15f)
                      .trim(-8.5f)
                      .look(brass_disc()));
    // ENV2 rises for 4000, ten times as long as the amplitude's 400, so the chord is soon at full
    // level and the figure then grows out of the harmonics alone. It sustains at 1.0 and keeps the
    // final figure. Velocity scales how much of the table is crossed.
    out.push_back(make("Membrane Bloom", Category::Field, {"membrane", "bloom", "slow"},
                       "A slow additive swell for the membrane: hold a chord and watch the pattern grow more "
                       "intricate as harmonics build. Velocity sets how far it builds; the mod wheel tightens the "
                       "membrane and redraws the figure.")
                      .osc(0, tb("Additive", "Harmonic Build").pos(0.0f).gain(0.5f))
                      .amp(400.0f, 1000.0f, 0.9f, 1500.0f)
                      .env(1, 4000.0f, 2000.0f, 1.0f, 1500.0f)
                      .route(ENV2, osc_dest(0, WT_POS), 0.8f)
                      .route(VELOCITY, ENV2_DEPTH, 0.4f)
                      .route(MOD_WHEEL, TENSION, 0.5f)
                      .trim(-11.8f)
                      .look(drum_membrane(0, 1800.0f)));
    // On the shown note 36, about 65.4 Hz, four cents are 0.15 Hz, so the three sines swell
    // together very slowly and the water has time to build its waves. The lambda exists to change
    // one field: it takes the water look, sets figura to false and hands the result to look().
    out.push_back(make("Faraday Waves", Category::Field, {"liquid", "waves", "emergent"},
                       "A steady low tone of three sines a few cents apart for water: hold one note below C3 and "
                       "watch standing waves grow out of the surface. Velocity drives the waves harder; the mod "
                       "wheel thickens the water until the waves die away.")
                      .osc(0, sine().gain(0.5f))
                      .osc(2, sine().cents(4.0f).gain(0.5f))
                      .osc(3, sine().cents(-4.0f).gain(0.5f))
                      .amp(200.0f, 500.0f, 0.95f, 1000.0f)
                      .route(MOD_WHEEL, VISCOSITY, 1.0f)
                      .trim(-16.2f)
                      .shown({36})
                      .look([] { Look l = water(0); l.figura = false; return l; }()));
    // 702 cents is the just fifth 3:2, so the upper triangle's frequency stays in a fixed ratio to
    // the root and the pattern can settle; an equal-tempered fifth of 700 would creep against it.
    // Slots 0, 2 and 3 hold the root stack and slot 1 the fifth. The look is the mercury one for
    // the square dish, with figura set to false.
    out.push_back(make("Mercury Lattice", Category::Field, {"liquid", "lattice", "emergent"},
                       "Triangles a fifth apart on every key, the root three of them a few cents apart, for mercury "
                       "in a square dish: hold one note and watch a lattice lock into the surface; another note gives "
                       "another lattice. Velocity brightens the tone; the mod wheel widens the dish.")
                      .osc(0, triangle().gain(0.5f))
                      .osc(1, triangle().cents(702.0f).gain(0.3f))
                      .osc(2, triangle().cents(4.0f).gain(0.5f))
                      .osc(3, triangle().cents(-4.0f).gain(0.5f))
                      .amp(150.0f, 500.0f, 0.95f, 1000.0f)
                      .filter(Lp12, 1500.0f, 0.8f)
                      .route(VELOCITY, CUTOFF, 0.4f)
                      .route(MOD_WHEEL, PLATE_SIZE, 1.0f)
                      .trim(-15.1f)
                      .shown({43})
                      .look([] { Look l = mercury(1); l.figura = false; return l; }()));
    // A saw LFO moves the rotation one way through its cycle; a sine or triangle would swing the
    // plate to and fro. The rotation route is separate from the sound, so the chord itself stays
    // still. The wheel changes the stiffness, which changes the figure that is being turned.
    out.push_back(make("Rotating Glass", Category::Field, {"plate", "rotation", "glass"},
                       "A glass plate that turns with the LFO: hold a chord and watch the figure spin slowly. "
                       "Velocity brightens the chord; the mod wheel stiffens the glass and redraws the figure.")
                      .osc(0, tb("Basic Shapes", "Sine to Square").pos(0.2f).gain(0.5f))
                      .amp(100.0f, 500.0f, 0.9f, 800.0f)
                      .lfo(0, Saw, 0.05f)
                      .route(LFO1, ROTATION, 0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.3f)
                      .route(MOD_WHEEL, ELASTICITY, 1.0f)
                      .trim(-13.0f)
                      .look(glass_plate()));
    // Two copies of the same pulse table sit five cents apart, about 0.4 Hz on the lowest shown
    // note, 48, so they drive the oil as one strong slow-beating source. Velocity changes the
    // first copy only. The wheel widens the dish and does not touch the tone.
    out.push_back(make("Oil Rings", Category::Field, {"liquid", "rings", "warm"},
                       "A warm pulse for a dish of oil: hold chords low on the keyboard and watch concentric rings "
                       "spread; a higher chord draws finer rings. Velocity sharpens the tone; the mod wheel widens "
                       "the dish and redraws the rings.")
                      .osc(0, tb("Pulse Width", "Trapezoid").pos(0.3f).gain(0.5f))
                      .osc(2, tb("Pulse Width", "Trapezoid").pos(0.3f).cents(5.0f).gain(0.5f))
                      .amp(10.0f, 800.0f, 0.6f, 800.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, PLATE_SIZE, 1.0f)
                      .trim(-11.5f)
                      .shown({48, 52, 55})
                      .look(oil(0)));
    // The three sines are the drum's body, and slot 1 holds a short noise with its own envelope,
    // gone after 80, for the stick. Velocity raises the gain of the stick alone. The membrane's
    // first argument, 3, selects the hexagon that the description speaks of.
    out.push_back(make("Hexagon Drum", Category::Field, {"membrane", "hexagon", "percussive"},
                       "A tuned drum of three sines a few cents apart for a hexagonal membrane: strike chords and "
                       "watch six-fold figures flash and stay. Velocity hits harder; the mod wheel tightens the skin "
                       "and redraws the figure.")
                      .osc(0, sine().gain(0.5f))
                      .osc(1, tb("Digital", "Sample Hold Saw").pos(1.0f).gain(0.08f).env(1))
                      .osc(2, sine().cents(4.0f).gain(0.5f))
                      .osc(3, sine().cents(-4.0f).gain(0.5f))
                      .amp(1.0f, 1200.0f, 0.0f, 400.0f, -0.6f)
                      .env(1, 1.0f, 80.0f, 0.0f, 50.0f)
                      .route(VELOCITY, osc_dest(1, GAIN), 1.0f)
                      .route(MOD_WHEEL, TENSION, 0.5f)
                      .trim(-11.3f)
                      .look(drum_membrane(3, 2400.0f)));
    // The two LFOs move the exciter along x at 0.03 and along y at 0.04. Their rates stand at 3 to
    // 4, so the path closes after three turns of one and four of the other and is a looping curve,
    // not a straight line. Equal rates would have it run along one line or ring. The walk starts
    // off centre at x = 0.2.
    out.push_back(make("Exciter Walk", Category::Field, {"disc", "exciter", "moving"},
                       "A steel disc whose exciter wanders: hold a note and watch the figure shift as the point of "
                       "excitation walks. Velocity brightens the tone; the mod wheel darkens it.")
                      .osc(0, tb("Additive", "Even Harmonics Rise").pos(0.2f).gain(0.5f))
                      .amp(100.0f, 500.0f, 0.9f, 800.0f)
                      .lfo(0, Sine, 0.03f)
                      .lfo(1, Sine, 0.04f)
                      .route(LFO1, EXCITER_X, 0.4f)
                      .route(LFO2, EXCITER_Y, 0.4f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), -0.2f)
                      .trim(-4.0f)
                      .shown({48})
                      .look(steel_disc().exciter(0.2f, 0.0f, 0.5f)));
    // The velocity amount on this glass table is positive, where the other glass bars that
    // brighten with velocity use a negative one, so a hard note gets mellower here, as the
    // description says. The sustain of 0.5 keeps driving the milk after the strike; a bell's usual
    // zero would let the ripples die.
    out.push_back(make("Milk Crown", Category::Field, {"liquid", "crown", "bright"},
                       "A bright chime for milk in a round dish: hold chords low on the keyboard and watch a crown "
                       "of ripples rise. Velocity mellows the chime; the mod wheel changes its colour.")
                      .osc(0, tb("Bells", "Glass Bar").pos(0.2f).gain(0.5f))
                      .amp(1.0f, 1000.0f, 0.5f, 800.0f, -0.5f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, osc_dest(0, WT_POS), 0.5f)
                      .trim(-5.3f)
                      .shown({48, 52, 55})
                      .look(milk(0)));
    // One oscillator without LFO, filter or second envelope: a held note gives a figure that
    // stands still, and a change in the lines comes from the next key, the touch or the wheel.
    // Velocity adds partials through the FM table, the wheel enlarges the plate under the same
    // tone.
    out.push_back(make("Brass Compass", Category::Field, {"plate", "rectangle", "fm"},
                       "An FM tone for a rectangular aluminium plate: play a slow scale and watch the figure's lines "
                       "swing like a compass needle. Velocity raises the index; the mod wheel enlarges the plate and "
                       "crowds the lines.")
                      .osc(0, tb("FM and PM", "FM 1 to 3 Index").pos(0.2f).gain(0.5f))
                      .amp(30.0f, 500.0f, 0.9f, 600.0f)
                      .route(VELOCITY, osc_dest(0, WT_POS), 0.4f)
                      .route(MOD_WHEEL, PLATE_SIZE, 0.4f)
                      .trim(-16.0f)
                      .look(aluminium_plate()));
}

}  // namespace

// Gives access to the whole library as one list that is built at the first call and kept until the
// program ends. Callers get a reference to const, so they can hold on to it cheaply but must copy
// a design before changing it. The list keeps the order of the group calls and, within a group,
// the order in the source.
const std::vector<Design>& designs() {
    // A function-local static is initialised once, and the language makes other threads wait while
    // the first one builds it. The lambda is called on the spot, so the list can be filled step by
    // step and still end up const.
    static const std::vector<Design> all = [] {
        std::vector<Design> out;
        // The groups only append, so each call leaves the earlier designs as they are. A new group
        // needs its own call here, before the tagging loop; a function that is written but not
        // called adds nothing to the library.
        bass(out);
        lead(out);
        pad(out);
        keys(out);
        pluck(out);
        bell(out);
        texture(out);
        fx(out);
        microtonal(out);
        field(out);
        // Runs after all groups have been added so that one pass covers the full list. It takes
        // the designs by reference; with a copy the added tag would be lost at the end of each
        // turn.
        for (Design& d : out) {
            // Derives the tag from the flag, so the two cannot disagree for a flagged design. The
            // tag is appended without looking for an existing one, so a design with is_drone set
            // should not list it by hand as well. A hand-written tag does not set the flag.
            if (d.is_drone) d.tags.push_back("drone");
        }
        // Returned by plain name, so the vector is moved or built in place and the designs are not
        // copied one by one.
        return out;
    }();
    // The reference stays valid because the static outlives the call. The same vector comes back
    // each time, so pointers to its elements hold as well.
    return all;
}

}  // namespace factory_presets
