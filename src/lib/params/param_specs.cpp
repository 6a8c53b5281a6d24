#include "lib/params/param_specs.h"

namespace params::spec {

namespace {
Spec float_spec(std::string name, Range range, float def, std::string unit) {
    Spec s;
    s.kind = framework::ParamKind::Float;
    s.name = std::move(name);
    s.range = range;
    s.default_plain = def;
    s.unit = std::move(unit);
    return s;
}
}  // namespace

Spec decimals(std::string name, Range range, float def, std::string unit, int n) {
    Spec s = float_spec(std::move(name), range, def, std::move(unit));
    s.formatter = framework::text::decimals(n);
    return s;
}

Spec percent(std::string name, Range range, float def, std::string unit) {
    Spec s = float_spec(std::move(name), range, def, std::move(unit));
    s.formatter = framework::text::percent();
    s.parser = framework::text::percent_parser();
    return s;
}

Spec gain_db(std::string name, Range range, float def, framework::Smoothing smoothing) {
    Spec s = float_spec(std::move(name), range, def, " dB");
    s.formatter = framework::text::gain_db();
    s.parser = framework::text::gain_db_parser();
    s.smoothing = smoothing;
    return s;
}

Spec pan(std::string name, float def) {
    Spec s = float_spec(std::move(name), Range::linear(-1.0f, 1.0f), def, "");
    s.formatter = framework::text::pan();
    s.parser = framework::text::pan_parser();
    return s;
}

Spec with_text(std::string name, Range range, float def, std::string unit, framework::Formatter formatter,
               framework::Parser parser) {
    Spec s = float_spec(std::move(name), range, def, std::move(unit));
    s.formatter = std::move(formatter);
    s.parser = std::move(parser);
    return s;
}

Spec on_off(std::string name, bool def) {
    Spec s;
    s.kind = framework::ParamKind::Switch;
    s.name = std::move(name);
    s.range = Range::on_off();
    s.default_plain = def ? 1.0f : 0.0f;
    return s;
}

Spec integer(std::string name, int min, int max, int def) {
    Spec s;
    s.kind = framework::ParamKind::Integer;
    s.name = std::move(name);
    s.range = Range::integer(min, max);
    s.default_plain = static_cast<float>(def);
    return s;
}

}  // namespace params::spec
