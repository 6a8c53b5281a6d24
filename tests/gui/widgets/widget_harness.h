// Scripted GUI passes without GL for the widget tests, and a parameter
// setter that records every call and applies the sets.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "framework/param.h"
#include "framework/param_setter.h"
#include "gui/context.h"
#include "gui_theme/theme.h"

namespace widget_test {

// Runs GUI passes from queued input and records parameter gestures, so a widget test reads as
// input, pass, check. The Harness helpers append events to a queue; pass hands the whole queue to
// the context with the current time and modifiers, then steps the clock. RecordingSetter keeps its
// calls in one list in time order, which well_formed relies on, and applies the sets to the
// parameter so that a widget finds its own edit in the next pass.
struct SetterCall {
    enum class Kind { Begin, Set, End };
    Kind kind;
    std::string param;
    // Filled in for Set calls; Begin and End leave it at 0.
    float normalized = 0.0f;
};

class RecordingSetter final : public framework::ParamSetter {
public:
    void begin_set_parameter(framework::Param& p) override { calls.push_back({SetterCall::Kind::Begin, p.name()}); }
    void set_parameter_normalized(framework::Param& p, float n) override {
        p.set_normalized(n);
        // Stores n as the widget passed it, whatever the parameter made of it.
        calls.push_back({SetterCall::Kind::Set, p.name(), n});
    }
    void set_parameter_plain(framework::Param& p, float v) override {
        // Has to come before the record, which reads the normalized value back from the parameter.
        p.set_plain(v);
        calls.push_back({SetterCall::Kind::Set, p.name(), p.normalized()});
    }
    void end_set_parameter(framework::Param& p) override { calls.push_back({SetterCall::Kind::End, p.name()}); }

    int count(SetterCall::Kind kind) const {
        int n = 0;
        for (const SetterCall& c : calls) n += c.kind == kind ? 1 : 0;
        return n;
    }
    // Every set lies inside a begin/end pair, and pairs do not nest.
    bool well_formed() const {
        // One flag serves the whole list, whatever the parameter, so a Begin for a second
        // parameter inside an open gesture counts as nesting.
        bool open = false;
        for (const SetterCall& c : calls) {
            if (c.kind == SetterCall::Kind::Begin) {
                if (open) return false;
                open = true;
            } else if (c.kind == SetterCall::Kind::End) {
                if (!open) return false;
                open = false;
            } else if (!open) {
                return false;
            }
        }
        // A gesture still open at the end fails. An empty list passes, so pair this with count
        // when a gesture is expected.
        return !open;
    }
    std::vector<SetterCall> calls;
};

// def is in plain units like min and max, so the middle of 0 to 100 is 50, not 0.5.
inline framework::Param float_param(std::string name, float min, float max, float def, std::string unit = "") {
    framework::Param::Definition d;
    d.kind = framework::ParamKind::Float;
    d.name = std::move(name);
    d.range = framework::Range::linear(min, max);
    d.default_plain = def;
    d.unit = std::move(unit);
    return framework::Param(std::move(d));
}

// One pass per call at a clock that advances 1/60 s per pass; input queued
// by the helpers goes into the next pass.
class Harness {
public:
    explicit Harness(ImVec2 screen = {800.0f, 600.0f}) : screen_(screen) {}

    gui::FullOutput pass(const std::function<void(gui::Context&)>& ui) {
        gui::RawInput in;
        in.time_s = time_s;
        in.screen_size_points = screen_;
        in.modifiers = modifiers;
        in.hovered_files = hovered_files;
        in.events = std::move(events_);
        // A moved-from vector has no guaranteed content. Clearing it before the run delivers each
        // event once and leaves anything queued from inside ui for the next pass.
        events_.clear();
        gui::FullOutput out = context.run(in, [&](gui::Context& c) {
            gui_theme::apply_style(c);
            ui(c);
        });
        // Stepped after the run, so the first pass sees time 0.
        time_s += step_s;
        return out;
    }

    void move(ImVec2 p) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerMoved;
        e.pos = p;
        events_.push_back(e);
        // Remembered because button events carry a position too: call move before button, or the
        // press lands at 0, 0.
        pointer_ = p;
    }
    void button(bool pressed) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::PointerButton;
        e.pos = pointer_;
        e.pressed = pressed;
        // Copied when the event is queued, while pass reads modifiers when it runs. Set them
        // before queueing and keep them until the pass is done.
        e.modifiers = modifiers;
        events_.push_back(e);
    }
    void scroll(float dy) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Scroll;
        e.delta = {0.0f, dy};
        events_.push_back(e);
    }
    void key(gui::Key k, bool pressed = true) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Key;
        e.key = k;
        e.pressed = pressed;
        e.modifiers = modifiers;
        events_.push_back(e);
    }
    void tap(gui::Key k) {
        key(k, true);
        key(k, false);
    }
    void text(std::string t) {
        gui::InputEvent e;
        e.type = gui::InputEvent::Type::Text;
        e.text = std::move(t);
        events_.push_back(e);
    }

    gui::Context context;
    gui::Modifiers modifiers;
    std::vector<std::string> hovered_files;
    double time_s = 0.0;
    double step_s = 1.0 / 60.0;

private:
    ImVec2 screen_;
    ImVec2 pointer_{};
    std::vector<gui::InputEvent> events_;
};

}  // namespace widget_test
