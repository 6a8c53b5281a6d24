#include "lib/params/param_definitions.h"

namespace params::define {

namespace {
Definition float_definition(std::string name, Range range, float def, std::string unit) {
    Definition s;
    s.kind = framework::ParamKind::Float;
    s.name = std::move(name);
    s.range = range;
    s.default_plain = def;
    s.unit = std::move(unit);
    return s;
}
}  // namespace

Definition decimals(std::string name, Range range, float def, std::string unit, int n) {
    Definition s = float_definition(std::move(name), range, def, std::move(unit));
    s.formatter = framework::text::decimals(n);
    return s;
}

Definition percent(std::string name, Range range, float def, std::string unit) {
    Definition s = float_definition(std::move(name), range, def, std::move(unit));
    s.formatter = framework::text::percent();
    s.parser = framework::text::percent_parser();
    return s;
}

Definition gain_db(std::string name, Range range, float def, framework::Smoothing smoothing) {
    Definition s = float_definition(std::move(name), range, def, " dB");
    s.formatter = framework::text::gain_db();
    s.parser = framework::text::gain_db_parser();
    s.smoothing = smoothing;
    return s;
}

Definition pan(std::string name, float def) {
    Definition s = float_definition(std::move(name), Range::linear(-1.0f, 1.0f), def, "");
    s.formatter = framework::text::pan();
    s.parser = framework::text::pan_parser();
    return s;
}

Definition with_text(std::string name, Range range, float def, std::string unit, framework::Formatter formatter,
               framework::Parser parser) {
    Definition s = float_definition(std::move(name), range, def, std::move(unit));
    s.formatter = std::move(formatter);
    s.parser = std::move(parser);
    return s;
}

Definition on_off(std::string name, bool def) {
    Definition s;
    s.kind = framework::ParamKind::Switch;
    s.name = std::move(name);
    s.range = Range::on_off();
    s.default_plain = def ? 1.0f : 0.0f;
    return s;
}

Definition integer(std::string name, int min, int max, int def) {
    Definition s;
    s.kind = framework::ParamKind::Integer;
    s.name = std::move(name);
    s.range = Range::integer(min, max);
    s.default_plain = static_cast<float>(def);
    return s;
}

}  // namespace params::define
