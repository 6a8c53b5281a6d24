// A parameter setter that records every call and sets the value, as a host
// bridge does, so what an editor frame reads back is what it wrote.
#pragma once

#include <string>
#include <vector>

#include "framework/param_setter.h"

namespace test_support {

class RecordingParamSetter final : public framework::ParamSetter {
public:
    enum class Op { Begin, Set, End };
    struct Call {
        Op op;
        const framework::Param* param;
        float value;  // Set only
        bool operator==(const Call&) const = default;
    };

    void begin_set_parameter(framework::Param& p) override { calls.push_back({Op::Begin, &p, 0.0f}); }
    void set_parameter_normalized(framework::Param& p, float v) override {
        p.set_normalized(v);
        calls.push_back({Op::Set, &p, v});
    }
    // Recorded as the normalised value a host would be told.
    void set_parameter_plain(framework::Param& p, float v) override {
        p.set_plain(v);
        calls.push_back({Op::Set, &p, p.normalized()});
    }
    void end_set_parameter(framework::Param& p) override { calls.push_back({Op::End, &p, 0.0f}); }

    // The values set, one per complete gesture; empty when any gesture is
    // incomplete or interleaved.
    struct Write {
        const framework::Param* param;
        float value;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> gestures() const {
        std::vector<Write> out;
        if (calls.size() % 3 != 0) return {};
        for (std::size_t i = 0; i < calls.size(); i += 3) {
            const Call& b = calls[i];
            const Call& s = calls[i + 1];
            const Call& e = calls[i + 2];
            if (b.op != Op::Begin || s.op != Op::Set || e.op != Op::End || b.param != s.param || s.param != e.param) {
                return {};
            }
            out.push_back({s.param, s.value});
        }
        return out;
    }

    std::vector<Call> calls;
};

}  // namespace test_support
