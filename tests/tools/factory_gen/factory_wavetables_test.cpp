// The factory wavetable package as the build made it, read back through the
// instrument's own wavetable reader: every listed table present, at full
// scale without DC, band-limited, morphing smoothly from frame to frame, and
// no two tables alike. Draws a sheet of every table's frames.
#include <fftw3.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/bandlimit.h"
#include "audio/dsp/wave_reader.h"
#include "factory_gen/wavetable_names.h"
#include "ovp/package.h"
#include "preset/wav_table.h"
#include "texture_gen/canvas.h"

namespace {

namespace fs = std::filesystem;
using factory_gen::TableName;
using factory_gen::WAVETABLE_NAMES;

constexpr std::size_t FRAME = preset::WT_FRAME_SAMPLES;
constexpr std::size_t BINS = FRAME / 2 + 1;  // partials 0..1024

// Neighbouring frames, two bounds:
// - the cosine similarity of their complex spectra (the correlation of the
//   two cycles, DC aside) is at least 0.5. It reads phases with magnitudes: a
//   partial whose phase flips between two frames cancels in the cross-fade
//   the instrument plays between them. Halfway between frames this alike,
//   the cross-fade keeps at least 75 % of their power (a dip under 1.3 dB).
// - their magnitude profiles (partials 1..1023 scaled to unit energy) lie at
//   most 0.7 apart (of the sqrt(2) between profiles sharing no partial): the
//   timbre moves in steps, never leaps from one sound to another.
constexpr double MIN_NEIGHBOUR_SIMILARITY = 0.5;
constexpr double MAX_NEIGHBOUR_STEP = 0.7;
// Two tables: their profiles of compressed magnitudes (the square root of
// each partial's amplitude, so the upper partials count beside the
// fundamental; unit energy) at eight positions along the table, the
// Euclidean distance averaged over the positions, the smaller of the two
// directions, is at least this. Two sweeps between the same shapes along
// nearly the same path measure about 0.1 (the sine-to-saw sweeps of
// feedback phase modulation and of phase distortion did).
constexpr double MIN_TABLE_DISTANCE = 0.2;
// Sweeping the position through the instrument's own playback of an
// imported table: no cycle falls more than this below the level of the two
// frames it lies between.
constexpr double MAX_SWEEP_DIP_DB = 1.5;
constexpr std::size_t PROFILE_POSITIONS = 8;

const fs::path PACKAGE = fs::path(TSL2_FACTORY_DIR) / "orvenmark.wavetables.factory.ovp";

fs::path table_path(const TableName& t) {
    return PACKAGE / "content" / std::string(t.family) / (std::string(t.name) + ".wav");
}
std::string label(const TableName& t) { return std::string(t.family) + "/" + std::string(t.name); }

// The file's samples as stored, before any reader scales them.
std::vector<float> stored_samples(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

struct Table {
    TableName entry;
    std::vector<float> read;    // through the instrument's reader
    std::vector<float> stored;  // as the file holds it
    std::size_t frames = 0;
    std::vector<std::vector<std::complex<double>>> spectra;  // per frame, partials 0..1024
};

class FactoryWavetables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tables_ = new std::vector<Table>();
        std::vector<float> in(FRAME);
        std::vector<fftwf_complex> out(BINS);
        const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(FRAME), in.data(), out.data(), FFTW_ESTIMATE);
        for (const TableName& entry : WAVETABLE_NAMES) {
            Table t{entry, {}, {}, 0, {}};
            if (auto read = preset::load_wavetable_wav(table_path(entry))) t.read = std::move(*read);
            t.stored = stored_samples(table_path(entry));
            t.frames = t.read.size() / FRAME;
            for (std::size_t f = 0; f < t.frames; ++f) {
                std::copy_n(t.read.begin() + static_cast<std::ptrdiff_t>(f * FRAME), FRAME, in.begin());
                fftwf_execute(plan);
                std::vector<std::complex<double>> s(BINS);
                for (std::size_t k = 0; k < BINS; ++k) s[k] = {out[k][0], out[k][1]};
                t.spectra.push_back(std::move(s));
            }
            tables_->push_back(std::move(t));
        }
        fftwf_destroy_plan(plan);
    }
    static void TearDownTestSuite() {
        delete tables_;
        tables_ = nullptr;
    }
    static const std::vector<Table>& tables() { return *tables_; }

private:
    static inline std::vector<Table>* tables_ = nullptr;
};

double power(const std::vector<std::complex<double>>& s, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t k = from; k <= to; ++k) p += std::norm(s[k]);
    return p;
}

TEST_F(FactoryWavetables, PackageHoldsEveryListedTableWithItsFrames) {
    std::ifstream manifest_file(PACKAGE / "manifest.json");
    const std::string text{std::istreambuf_iterator<char>(manifest_file), {}};
    const auto manifest = ovp::read_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->ovp, 1u);
    EXPECT_EQ(manifest->id, "orvenmark.wavetables.factory");
    EXPECT_EQ(manifest->kind, "wavetables");
    EXPECT_EQ(manifest->author, "Orvenmark");
    EXPECT_TRUE(ovp::targets_product(*manifest, ovp::PRODUCT_NAME, ovp::APP_VERSION));
    EXPECT_FALSE(fs::exists(PACKAGE / ovp::SIGNATURE_FILE));

    std::set<std::string> listed, families;
    for (const Table& t : tables()) {
        EXPECT_TRUE(listed.insert(label(t.entry)).second) << label(t.entry) << " listed twice";
        families.insert(std::string(t.entry.family));
        EXPECT_EQ(t.read.size() % FRAME, 0u) << label(t.entry);
        EXPECT_EQ(t.frames, t.entry.frames) << label(t.entry);
        EXPECT_GE(t.frames, 2u) << label(t.entry);
        EXPECT_LE(t.frames, preset::WT_MAX_FRAMES) << label(t.entry);
    }
    EXPECT_GE(listed.size(), 64u);
    EXPECT_GE(families.size(), 8u);
    // Nothing in the package that the list does not name.
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(PACKAGE / "content")) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), PACKAGE / "content");
        found.insert(rel.parent_path().string() + "/" + rel.stem().string());
        EXPECT_EQ(rel.extension(), ".wav") << rel;
    }
    EXPECT_EQ(found, listed);
}

TEST_F(FactoryWavetables, EveryTableIsStoredAtFullScaleWithoutDc) {
    for (const Table& t : tables()) {
        SCOPED_TRACE(label(t.entry));
        ASSERT_EQ(t.stored.size(), t.read.size());
        float peak = 0;
        for (float x : t.stored) peak = std::max(peak, std::fabs(x));
        EXPECT_NEAR(peak, 1.0f, 1e-6f) << "stored peak";
        // The reader scales by the peak: a table stored at full scale reads as stored.
        for (std::size_t i = 0; i < t.read.size(); i += 97) ASSERT_NEAR(t.read[i], t.stored[i], 1e-6f) << i;
        double loudest = 0;
        for (const auto& s : t.spectra) loudest = std::max(loudest, power(s, 1, BINS - 1));
        for (std::size_t f = 0; f < t.frames; ++f) {
            const double mean = t.spectra[f][0].real() / FRAME;
            EXPECT_LT(std::fabs(mean), 1e-5) << "DC of frame " << f;
            // No frame fades out of the sweep: 20 dB at most below the table's loudest.
            EXPECT_GT(power(t.spectra[f], 1, BINS - 1), loudest * 1e-2) << "frame " << f;
        }
    }
}

TEST_F(FactoryWavetables, EveryFrameIsBandLimited) {
    // A 2048-sample frame holds partials up to 1024 only; a cycle drawn in
    // the time domain and not band-limited shows its fold-over there, at
    // the half-sample-rate partial, about 60 dB below a saw's fundamental.
    for (const Table& t : tables()) {
        for (std::size_t f = 0; f < t.frames; ++f) {
            const double total = power(t.spectra[f], 1, BINS - 1);
            EXPECT_LT(std::norm(t.spectra[f][BINS - 1]), total * 1e-10) << label(t.entry) << " frame " << f;
        }
    }
}

double similarity(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
    double dot = 0, ea = 0, eb = 0;
    for (std::size_t k = 1; k < BINS; ++k) {
        dot += (a[k] * std::conj(b[k])).real();
        ea += std::norm(a[k]);
        eb += std::norm(b[k]);
    }
    return dot / std::sqrt(ea * eb);
}

// Partials 1..1023, each amplitude through `curve`, scaled to unit energy.
std::vector<double> profile(const std::vector<std::complex<double>>& s, double (*curve)(double)) {
    std::vector<double> m(BINS - 2);
    double e = 0;
    for (std::size_t k = 1; k < BINS - 1; ++k) {
        m[k - 1] = curve(std::abs(s[k]));
        e += m[k - 1] * m[k - 1];
    }
    for (double& x : m) x /= std::sqrt(e);
    return m;
}
double linear(double a) { return a; }
double compressed(double a) { return std::sqrt(a); }

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(d);
}

TEST_F(FactoryWavetables, NeighbouringFramesMorph) {
    double lowest = 1, widest = 0;
    for (const Table& t : tables()) {
        for (std::size_t f = 0; f + 1 < t.frames; ++f) {
            const double s = similarity(t.spectra[f], t.spectra[f + 1]);
            const double step = distance(profile(t.spectra[f], linear), profile(t.spectra[f + 1], linear));
            lowest = std::min(lowest, s);
            widest = std::max(widest, step);
            EXPECT_GE(s, MIN_NEIGHBOUR_SIMILARITY) << label(t.entry) << " frames " << f << "-" << f + 1;
            EXPECT_LE(step, MAX_NEIGHBOUR_STEP) << label(t.entry) << " frames " << f << "-" << f + 1;
        }
    }
    std::printf("neighbouring frames: lowest similarity %.3f, widest step %.3f\n", lowest, widest);
}

// 187.5 Hz at 48 kHz: a cycle is 256 whole samples, so each cycle's RMS is exact.
constexpr double SWEEP_RATE_HZ = 48000.0;
constexpr std::size_t CYCLE = 256;
constexpr double SWEEP_NOTE_HZ = SWEEP_RATE_HZ / CYCLE;

double played_rms(const audio::dsp::WtFrameSet& set, float position, std::size_t first_sample) {
    double sum = 0;
    for (std::size_t i = 0; i < CYCLE; ++i) {
        const double phase = static_cast<double>((first_sample + i) % CYCLE) / CYCLE;
        const float x = audio::dsp::read_frame_set(set, position, phase, SWEEP_NOTE_HZ, SWEEP_RATE_HZ).value_or(0.0f);
        sum += static_cast<double>(x) * x;
    }
    return std::sqrt(sum / CYCLE);
}

TEST_F(FactoryWavetables, SweepingThePositionPlaysWithoutDips) {
    // The tables are made ready for playing as an import makes them, four at a time.
    std::vector<std::unique_ptr<audio::dsp::WtFrameSet>> sets(tables().size());
    {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (std::size_t j = next++; j < sets.size(); j = next++) sets[j] = audio::dsp::build_frame_set(tables()[j].read);
            });
        }
    }
    // Four cycles a frame: a 64-frame table swept in 1.3 s, as a slow LFO sweeps it.
    double deepest = 0;
    std::string where;
    for (std::size_t i = 0; i < tables().size(); ++i) {
        const Table& t = tables()[i];
        const auto& set = sets[i];
        ASSERT_EQ(set->frames.size(), t.frames) << label(t.entry);
        std::vector<double> frame_rms;
        for (std::size_t f = 0; f < t.frames; ++f) {
            frame_rms.push_back(played_rms(*set, static_cast<float>(f) / static_cast<float>(t.frames - 1), 0));
        }
        const std::size_t cycles = 4 * (t.frames - 1);
        for (std::size_t c = 0; c < cycles; ++c) {
            double sum = 0;
            for (std::size_t j = 0; j < CYCLE; ++j) {
                const std::size_t n = c * CYCLE + j;
                const auto position = static_cast<float>(static_cast<double>(n) / static_cast<double>(cycles * CYCLE));
                const float x = audio::dsp::read_frame_set(*set, position, static_cast<double>(j) / CYCLE, SWEEP_NOTE_HZ,
                                                           SWEEP_RATE_HZ)
                                    .value_or(0.0f);
                sum += static_cast<double>(x) * x;
            }
            const double at = (static_cast<double>(c) + 0.5) / static_cast<double>(cycles) * static_cast<double>(t.frames - 1);
            const auto k = std::min(static_cast<std::size_t>(at), t.frames - 2);
            const double u = at - static_cast<double>(k);
            const double expected = (1 - u) * frame_rms[k] + u * frame_rms[k + 1];
            const double dip_db = 20 * std::log10(std::sqrt(sum / CYCLE) / expected);
            if (dip_db < deepest) {
                deepest = dip_db;
                where = label(t.entry) + " near frame " + std::to_string(k);
            }
            EXPECT_GE(dip_db, -MAX_SWEEP_DIP_DB) << label(t.entry) << " between frames " << k << " and " << k + 1;
        }
    }
    std::printf("sweeps: deepest dip %.2f dB (%s)\n", deepest, where.c_str());
}

// The compressed profiles at evenly spread positions.
std::vector<std::vector<double>> profiles(const Table& t) {
    std::vector<std::vector<double>> out;
    for (std::size_t p = 0; p < PROFILE_POSITIONS; ++p) {
        const auto f = static_cast<std::size_t>(
            std::lround(static_cast<double>(p) * static_cast<double>(t.frames - 1) / (PROFILE_POSITIONS - 1)));
        out.push_back(profile(t.spectra[f], compressed));
    }
    return out;
}

TEST_F(FactoryWavetables, NoTwoTablesAlike) {
    std::vector<std::vector<std::vector<double>>> all;
    for (const Table& t : tables()) {
        ASSERT_GE(t.frames, 1u) << label(t.entry);
        all.push_back(profiles(t));
    }
    double closest = 10;
    std::string pair;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            double forward = 0, backward = 0;
            for (std::size_t p = 0; p < PROFILE_POSITIONS; ++p) {
                forward += distance(all[i][p], all[j][p]);
                backward += distance(all[i][p], all[j][PROFILE_POSITIONS - 1 - p]);
            }
            const double d = std::min(forward, backward) / PROFILE_POSITIONS;
            const std::string names = label(tables()[i].entry) + " and " + label(tables()[j].entry);
            if (d < closest) {
                closest = d;
                pair = names;
            }
            EXPECT_GE(d, MIN_TABLE_DISTANCE) << names;
        }
    }
    std::printf("closest tables %.3f: %s\n", closest, pair.c_str());
}

// Text for the sheet, drawn with the instrument's own fallback font.
class Lettering {
public:
    explicit Lettering(const std::string& font) {
        if (FT_Init_FreeType(&library_) == 0) FT_New_Face(library_, font.c_str(), 0, &face_);
    }
    ~Lettering() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    bool ready() const { return face_ != nullptr; }
    void draw(texture_gen::Canvas& canvas, int x, int baseline, int px, const std::string& text, texture_gen::Rgb colour) {
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
        for (char c : text) {
            if (FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int cx = x + g->bitmap_left + static_cast<int>(col);
                    const int cy = baseline - g->bitmap_top + static_cast<int>(row);
                    if (cx < 0 || cy < 0 || cx >= canvas.width() || cy >= canvas.height()) continue;
                    canvas.over(cx, cy, colour, g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col] / 255.0f);
                }
            }
            x += static_cast<int>(g->advance.x >> 6);
        }
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST_F(FactoryWavetables, DrawsASheetOfEveryTable) {
    constexpr int COLUMNS = 8, CELL_W = 240, CELL_H = 132, PLOT_TOP = 34, PLOT_H = 90;
    const int rows = static_cast<int>((tables().size() + COLUMNS - 1) / COLUMNS);
    texture_gen::Canvas canvas(COLUMNS * CELL_W, rows * CELL_H);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) canvas.over(x, y, {0.06f, 0.06f, 0.07f}, 1.0f);
    }
    Lettering text(std::string(TSL2_SOURCE_DIR) + "/assets/fonts/DejaVuSans.ttf");
    ASSERT_TRUE(text.ready());
    for (std::size_t i = 0; i < tables().size(); ++i) {
        const Table& t = tables()[i];
        const int x0 = static_cast<int>(i % COLUMNS) * CELL_W, y0 = static_cast<int>(i / COLUMNS) * CELL_H;
        text.draw(canvas, x0 + 6, y0 + 13, 10, std::string(t.entry.family), {0.55f, 0.55f, 0.6f});
        text.draw(canvas, x0 + 6, y0 + 28, 12, std::string(t.entry.name) + "  (" + std::to_string(t.frames) + ")",
                  {0.92f, 0.9f, 0.85f});
        const int mid = y0 + PLOT_TOP + PLOT_H / 2;
        for (int x = x0 + 6; x < x0 + CELL_W - 6; ++x) canvas.over(x, mid, {0.3f, 0.3f, 0.32f}, 1.0f);
        // Five frames from first (dark blue) to last (bright amber).
        for (int n = 0; n < 5 && t.frames > 0; ++n) {
            const std::size_t f = static_cast<std::size_t>(n) * (t.frames - 1) / 4;
            const float u = n / 4.0f;
            const texture_gen::Rgb colour{0.25f + 0.75f * u, 0.45f + 0.35f * u, 0.95f - 0.7f * u};
            int last_y = -1;
            for (int x = 0; x < CELL_W - 12; ++x) {
                const std::size_t s = f * FRAME + static_cast<std::size_t>(x) * FRAME / (CELL_W - 12);
                const int y = mid - static_cast<int>(std::lround(t.read[s] * (PLOT_H / 2 - 2)));
                const int from = last_y < 0 ? y : std::min(last_y, y), to = last_y < 0 ? y : std::max(last_y, y);
                for (int yy = from; yy <= to; ++yy) canvas.over(x0 + 6 + x, yy, colour, 0.85f);
                last_y = y;
            }
        }
    }
    fs::create_directories(TSL2_ARTEFACT_DIR);
    const std::string path = std::string(TSL2_ARTEFACT_DIR) + "/factory_wavetables_sheet.png";
    const auto written = texture_gen::write_png(path, canvas.width(), canvas.height(), true,
                                                [&](int y, std::uint8_t* row) { canvas.row_bytes(y, true, row); });
    ASSERT_TRUE(written) << written.error();
}

// The build's package is the generator's output, and a second run gives the same bytes.
TEST(FactoryGenerator, RunsAgainToTheSameBytes) {
    const fs::path out = fs::temp_directory_path() / ("tsl2_factory_gen_" + std::to_string(::getpid()));
    fs::remove_all(out);
    for (const char* what : {"wavetables", "scales"}) {
        const std::string command = std::string("'") + TSL2_FACTORY_GEN + "' " + what + " '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::size_t compared = 0;
    for (const char* id : {"orvenmark.wavetables.factory.ovp", "orvenmark.scales.factory.ovp"}) {
        const fs::path mine = out / id, built = fs::path(TSL2_FACTORY_DIR) / id;
        std::set<fs::path> mine_files, built_files;
        for (const auto& e : fs::recursive_directory_iterator(mine)) {
            if (e.is_regular_file()) mine_files.insert(fs::relative(e.path(), mine));
        }
        for (const auto& e : fs::recursive_directory_iterator(built)) {
            if (e.is_regular_file()) built_files.insert(fs::relative(e.path(), built));
        }
        EXPECT_EQ(mine_files, built_files) << id;
        for (const fs::path& rel : mine_files) {
            std::ifstream a(mine / rel, std::ios::binary), b(built / rel, std::ios::binary);
            std::string x{std::istreambuf_iterator<char>(a), {}}, y{std::istreambuf_iterator<char>(b), {}};
            if (rel == "manifest.json") {
                // Once the deliverables are built, the package's version
                // carries a digest of its content ("1.0.1+<digest>"); the
                // rest is the generator's.
                const std::regex version(R"re("version": "([^"+]*)(\+[0-9a-f]+)?")re");
                std::smatch mv, bv;
                ASSERT_TRUE(std::regex_search(x, mv, version)) << id;
                ASSERT_TRUE(std::regex_search(y, bv, version)) << id;
                EXPECT_EQ(mv[1].str(), bv[1].str()) << id;
                x = std::regex_replace(x, version, "\"version\": \"\"");
                y = std::regex_replace(y, version, "\"version\": \"\"");
            }
            EXPECT_TRUE(x == y) << rel;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
    fs::remove_all(out);
}

}  // namespace
