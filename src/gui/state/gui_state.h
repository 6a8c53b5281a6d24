// The editor state: one per plug-in instance, made with the instance before
// any window exists and kept across every closing and reopening of the
// window. Editor thread only; worker threads never touch it and hand their
// results through the instance's mailboxes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/state/command_ring.h"
#include "audio/state/osc_param.h"
#include "audio/state/tesselune_state.h"
#include "bounce/bounce_job.h"
#include "framework/param_setter.h"
#include "gui/painter.h"
#include "gui/state/mailboxes.h"
#include "gui/state/undo_snapshot.h"
#include "gui/state/workers.h"
#include "gui/textures.h"
#include "lib/params/osc_quick_params.h"
#include "midi_live/live_midi.h"
#include "prefs/prefs.h"
#include "preset/preset_file.h"
#include "preset/scan.h"

namespace video {
class RecorderHandle;
}

namespace gui {

// Records of pages built elsewhere; each page's own code defines its type.
struct FieldUniforms;
struct VivaGroup;
struct VivaSaveState;
struct VivaAperState;
struct ChosenTableCache;
struct ComposerDraft;
struct MetaEditState;
struct PackWtCategory;
struct LibraryJobs;
struct TakesScan;
struct ViewPanelState;

using audio::state::MetaTuningQueue;
using audio::state::OscConfig;
using audio::state::OscField;
using audio::state::OscParam;
using audio::state::OscSet;

// Bits of `drawer_force`.
namespace drawer_bit {
inline constexpr std::uint32_t OSC = 1, TUNING = 2, MIX = 4, PHASE = 8, MODOSC = 16, MATRIX = 32, CYMATICS = 64,
                               FILTER = 256, CHORUS = 512, REVERB = 1024, DELAY = 2048, TONE = 4096, VIVA = 8192;
}

// `claim_wt_slot`'s answer.
struct WtSlotClaim {
    enum class Kind : std::uint8_t { None, Holds, Load };
    Kind kind = Kind::None;
    std::uint32_t slot = 0;  // 4..7 unless None
    bool operator==(const WtSlotClaim&) const = default;
};

// A recent-values ring of one LFO.
struct LfoTrace {
    std::array<float, 128> values{};
    std::size_t pos = 0;
};

// Where one of the guided tour's targets was last laid out.
struct TourTarget {
    bool present = false;
    Rect rect;
};

// The four oscillator groups of the host parameter set.
using OscHostParams = std::array<params::OscQuickParams, 4>;

// The host parameter of an oscillator change and its normalised value;
// none for the fields without one.
struct OscHostWrite {
    framework::Param* param = nullptr;
    float normalized = 0.0f;
};
std::optional<OscHostWrite> osc_host_write(params::OscQuickParams& group, const OscParam& change);

// An environment switch's value; none when the variable is missing or not
// valid UTF-8.
std::optional<std::string> env_switch(const char* name);

// The no-fixed-frequency configuration every `osc_edit` entry starts as.
OscConfig initial_osc_edit_config();
// The demonstration follow settings (oscillator 2 follows 1 at 3/2,
// oscillator 4 follows 2 by a 7.83 Hz binaural split).
void apply_nexus_demo(OscSet& set);

class GuiState {
public:
    // Starts the content packages' synchronisation on a worker (its outcome
    // arrives in `mailboxes->packages_synced`), loads the preferences (the
    // window host's frame divider follows the half-rate one), takes the MIDI
    // input override and reads the environment switches. Sends nothing
    // anywhere, and waits on no file work.
    GuiState();
    ~GuiState();
    // Stops what only reads (the takes list's scan) and waits for the
    // workers: closing never waits for a scan to end on its own.
    void join_workers();
    // Ends the file dialog this instance shows or is starting.
    void end_dialog();
    // Takes the start's synchronisation outcome once it has come: its
    // message becomes the toast and the preset lists are read again.
    void take_packages_synced();
    GuiState(const GuiState&) = delete;
    GuiState& operator=(const GuiState&) = delete;

    // Drops every texture handle, so the next pass loads the images anew
    // (a new window has a new context and new textures).
    void reset_texture_caches();

    // --- The single edit path (editor thread) ---
    void modify(std::size_t osc, const OscParam& change, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode);
    void modify_h(std::size_t osc, const OscParam& change, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode,
                  framework::ParamSetter& setter, OscHostParams& host);
    void select_key(std::uint8_t key, bool fixed_mode, bool meta_mode);
    void clear_key_meta(std::uint8_t key, MetaTuningQueue& ring, bool fixed_mode, bool meta_mode);
    void clear_key_override(MetaTuningQueue& ring, bool fixed_mode, bool meta_mode);
    bool field_overridden(std::size_t osc, std::uint8_t field) const;
    void reset_param_to_quick(std::size_t osc, std::uint8_t field, MetaTuningQueue& ring);
    WtSlotClaim claim_wt_slot(std::size_t osc, bool meta_scope, const std::optional<std::string>& path);
    // `osc_edit` := the key's set in a META scope (the quick set when the key
    // has none), else the quick set.
    void reload_osc_edit(bool meta_scope);

    // Working engine state and edit copies.
    audio::state::TesseluneState engine;
    OscSet osc_edit;
    std::size_t selected_osc = 0;
    std::uint8_t selected_meta_key = 60;
    std::uint64_t last_state_revision = UINT64_MAX;
    // The oscillator waiting for each import slot 4..7 (index slot - 4),
    // kept until that slot's import has stored its table or failed, so two
    // imports in flight never lose each other's assignment.
    std::array<std::optional<std::size_t>, 4> pending_wt_assign{};
    std::optional<std::uint8_t> pending_lfo_wt_mode;
    bool nexus_demo = false;

    // Edit and undo flags and counters.
    bool sync_pending = false;
    bool undo_check_engine = false;
    bool preset_modified = false;
    bool push_quick_to_host = false;
    std::vector<UndoSnapshot> undo_history;
    std::size_t undo_cursor = 0;
    std::uint8_t undo_countdown = 0;
    std::optional<std::vector<float>> pending_param_values;
    std::optional<double> preset_flash;
    // When the oscillator tabs last lit up: a window's first pass, a preset
    // applied, the forge.
    std::optional<double> tabs_lit_at;

    prefs::Prefs prefs;

    // Caches and images.
    TextureHandle view_texture;
    TextureHandle tex_brushed_metal;
    TextureHandle tex_border;
    TextureHandle tex_border_lissajous;
    TextureHandle tex_knob_strip;
    TextureHandle tex_knob_strip_mb;
    TextureHandle tex_brand_symbol;
    TextureHandle tex_brand_wordmark;
    std::vector<TextureHandle> tex_screws;
    std::map<std::filesystem::path, std::optional<TextureHandle>> thumb_cache;
    std::optional<preset::FolderNode> preset_tree_cache;
    std::optional<preset::CategoryListing> preset_category_cache;
    std::optional<preset::FolderNode> wt_tree_cache;
    std::shared_ptr<std::vector<PackWtCategory>> pack_wt_cache;
    std::array<std::optional<std::string>, 4> wt_labels;
    // The library pages: the preset page's tab, search and chosen group of
    // each tab, the wave browsers' search and the wave label's one folder.
    bool library_by_category = false;
    std::string library_search;
    std::optional<std::string> library_folder;
    std::optional<std::string> library_category;
    std::string wt_search;
    std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> wt_folder_cache;
    // The library's workers: preset loads (one at a time, the newest only)
    // and the category scan.
    std::shared_ptr<LibraryJobs> library_jobs;
    std::optional<std::pair<std::uint64_t, std::shared_ptr<std::vector<VivaGroup>>>> viva_groups;
    std::shared_ptr<FieldUniforms> uniforms_cache;
    std::array<LfoTrace, 3> lfo_trace{};
    std::array<float, 13> mod_source_values{};
    float roughness_lamp = 0.0f;
    float limiter_gr_db = 0.0f;
    std::optional<std::array<params::OscQuickHostValues, 4>> applied_host_values;
    std::optional<std::vector<std::pair<std::string, std::filesystem::path>>> scale_files_cache;
    // The take folder and duration of the last finished recording kept for
    // a bounce (video size above 512), for the bounce note.
    std::optional<std::pair<std::filesystem::path, double>> last_take;

    // Keys and playing.
    std::array<bool, 128> keys_down{};
    std::array<bool, 128> keys_struck{};
    std::array<bool, 128> keys_sounding{};
    // Note-offs of the on-screen strip that the full ring refused; sent
    // again every frame until taken.
    std::array<bool, 128> note_off_owed{};
    std::map<std::uint32_t, std::uint8_t> key_notes;
    std::int32_t kbd_octave = 0;
    bool qwerty_on = false;
    bool pick_key_armed = false;
    std::uint32_t last_played_key = 0;
    float pick_blink = 0.0f;
    std::shared_ptr<midi_live::SharedMidiHub> midi_hub;
    std::optional<std::tuple<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>>>
        midi_device_lists;
    std::optional<std::chrono::steady_clock::time_point> midi_last_refresh;

    // Recording, photos and bounces. While RECORD is on: the recorder, its
    // start on the GUI clock, the take folder and its open timeline (the
    // stream's own buffer is BUFSIZ, 8192 bytes) with the look last written.
    std::shared_ptr<video::RecorderHandle> recorder;
    std::optional<double> record_start;
    std::optional<std::filesystem::path> take_folder;
    std::unique_ptr<std::ofstream> timeline_writer;
    std::optional<params::VisualSettings> last_written_settings;
    // The take's sample rate, the note change its timeline placed last (the
    // data block's word) and the time of its last frame record.
    double take_rate = 0.0;
    std::uint64_t take_note_change = 0;
    std::optional<double> last_record_t;
    std::optional<::bounce::BounceJob> bounce;
    // The pace the last bounce of this editor measured, for the EXPORT
    // page's estimate: seconds spent per second of video at its size and fps.
    struct BouncePace {
        double times = 0.0;
        std::uint32_t size = 0;
        std::uint32_t fps = 0;
    };
    std::optional<BouncePace> bounce_pace;
    std::optional<float> record_stop_after;
    std::optional<double> photo_at;
    bool photo_requested = false;
    // SNAPSHOT clicks made while a photo was still waiting for its picture:
    // each takes one of the pictures that follow, so no click is lost.
    std::uint32_t photos_waiting = 0;

    // Presets, popups and windows.
    std::optional<std::pair<std::filesystem::path, std::string>> loaded_preset;
    std::optional<std::pair<std::filesystem::path, preset::PresetMeta>> picked_preset;
    bool library_pick = false;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> library_pending_move;
    std::string save_name;
    std::string save_author;
    std::string save_category;
    std::string save_tags;
    std::string save_description;
    std::string save_folder;
    std::string save_new_folder;
    std::optional<std::vector<std::string>> save_folder_list;
    std::optional<std::string> save_error;  // why the last SAVE was refused, shown in the window
    std::optional<PendingMissingPreset> pending_missing;
    std::shared_ptr<MetaEditState> meta_edit;
    std::shared_ptr<VivaSaveState> viva_save;
    std::shared_ptr<VivaAperState> viva_aper;
    std::optional<std::size_t> graft_source;
    std::uint8_t graft_meta = 2;
    bool options_open = false;
    bool save_open = false;
    bool about_open = false;
    bool studium_open = false;
    std::uint8_t options_tab = 0;
    std::optional<std::pair<double, std::string>> toast;
    std::optional<std::string> toast_request;

    // Layout, view and tour.
    std::uint8_t right_tab = 0;
    std::uint8_t mod_subtab = 0;
    std::uint32_t drawer_force = 0;
    bool drawer_switch_done = false;
    bool plate_only = false;
    float view_yaw = 0.0f;
    float view_pitch = 0.0f;
    float view_zoom = 1.0f;
    float view_roll = 0.0f;
    bool view_lissajous = false;
    bool view_conus = false;
    std::uint8_t tour_mode = 2;
    std::uint8_t tour_step = 0;
    double tour_elapsed = 0.0;
    double tour_last_time = 0.0;
    std::array<TourTarget, 4> tour_targets{};
    bool dev_switches_pending = true;
    std::uint8_t tuning_key_lo = 0;
    std::uint8_t tuning_key_hi = 127;
    std::uint8_t tuning_ref_key = 69;
    std::uint8_t tuning_osc_mask = 15;
    double tuning_ref_hz = 432.0;
    // The tuning-tables page's selection: a built-in table, or a position in
    // the scale file list (with that list as it was, so a rescan can find
    // the same file again).
    std::optional<std::size_t> sel_builtin = 0;
    std::optional<std::size_t> sel_user;
    std::vector<std::pair<std::string, std::filesystem::path>> scale_files_before;
    std::optional<std::filesystem::path> delete_armed;
    // Tables whose message the full ring dropped; sent again each frame.
    std::array<bool, 4> tuning_table_owed{};
    // The apply bar's selected file as last read (its own code gives the key).
    std::shared_ptr<ChosenTableCache> chosen_table_cache;
    std::uint8_t tuning_section_request = 2;  // 0 close all, 1 open all, 2 none
    std::string tuning_root_filter;
    // The tuning room window: search text, sector word filter and the chosen
    // card (its key range is tuning_key_lo / tuning_key_hi).
    std::string studium_query;
    std::optional<std::string> studium_sector;
    std::size_t studium_card = 0;
    // The scale composer's draft (its own code gives the type; made on
    // first use).
    std::shared_ptr<ComposerDraft> composer;
    // A write into the Scales folder waiting for REPLACE or CANCEL: what
    // (0 New EDO, 1 .scl export, 2 .tun export) and the whole path of the file it names.
    std::optional<std::pair<std::uint8_t, std::string>> tuning_replace;

    // Page state of single pages; their own code gives the meaning.
    struct TabulaeNumbers {
        double span_cents = 100.0;
        std::pair<std::uint64_t, std::uint64_t> ratio{3, 2};
        std::uint32_t divisions = 19;
        double a = 0.0;
        double b = 0.0;
        std::uint8_t request = 2;  // 2: none
    } tabulae;
    std::optional<std::size_t> nexus_drag;
    bool nexus_popup_open = false;
    std::size_t nexus_popup_osc = 0;
    std::optional<std::pair<std::size_t, double>> nexus_pulse;
    std::array<std::pair<float, float>, 4> nexus_wobble{};
    float view_excitation = 0.0f;
    // The view panel's own values between passes (gui/view).
    std::shared_ptr<ViewPanelState> view_live;
    // The effects page: the drawer bit a jump chip asked to bring into view,
    // until the end of that frame's page.
    std::optional<std::uint32_t> fx_jump;
    struct ViewPanelNumbers {
        float export_size = 1024.0f;
        std::pair<float, float> pair_a{2.0f, 0.0f};
        std::pair<float, float> pair_b{1.0f, 0.0f};
        std::array<double, 4> times{};
        std::optional<double> pending;
        std::uint8_t code_a = 2;  // 2: none
        std::uint8_t code_b = 2;
        bool flag = true;
    } view_panel;
    struct TuningPageFlags {
        bool first = true;
        std::array<bool, 3> others{};
    } tuning_flags;
    struct TextBuffers {
        std::array<std::string, 6> texts;
        std::vector<std::string> list;
    } text_buffers;
    std::array<std::optional<std::string>, 6> page_texts;
    std::optional<std::pair<std::string, std::vector<std::string>>> page_text_list;
    // The takes list: the time of its last scan and its rows (folder, label).
    std::optional<std::pair<double, std::vector<std::pair<std::filesystem::path, std::string>>>> export_listing;
    // Its scan, which reads every take's description, on a worker.
    std::shared_ptr<TakesScan> takes_scan;
    // The take whose delete button waits for its second click, and since when.
    std::optional<std::pair<std::filesystem::path, double>> armed_delete;

    // Import slots claimed by a dropped WAV whose import has not arrived
    // yet (bit slot - 4), so a second drop never takes the same slot.
    std::uint8_t wt_slots_in_flight = 0;
    // The latest reload whose band-limited tables are still to be sent.
    std::uint64_t frame_set_generation = 0;

    // Shared with this instance's worker threads.
    std::shared_ptr<Mailboxes> mailboxes = std::make_shared<Mailboxes>();
    // The file dialog's process while one shows (0: none; -1: ended, and a
    // dialog still starting ends at once), so that the window's or the
    // instance's end closes it instead of waiting for the user. A dialog's
    // start sets it back to 0.
    std::shared_ptr<std::atomic<int>> dialog_child = std::make_shared<std::atomic<int>>(0);
    // The instance's worker threads; joined when the state goes.
    Workers workers;
    // The start's package synchronisation, a thread of its own beside the
    // workers, joined with them. Setting `sync_stop` makes one still waiting
    // for another process's lock give up at once.
    std::shared_ptr<std::atomic<bool>> sync_stop = std::make_shared<std::atomic<bool>>(false);
    std::thread packages_sync;
    // The start's synchronisation has ended and its outcome was taken (editor thread).
    bool packages_synced = false;
    // The instance's bounces: cancelled and joined when the state goes.
    ::bounce::BounceThreads bounce_threads;

    // GUI passes drawn with this state, over every window it has had.
    std::uint64_t passes_drawn = 0;
};

}  // namespace gui
