// The editor's way of changing a host parameter: a gesture of begin, one or
// more normalised values, end. The parameter takes each value at once (the
// same and the next editor frame read it back); the framework tells the
// host. Editor thread only.
#pragma once

#include "framework/param.h"

namespace framework {

class ParamSetter {
public:
    virtual ~ParamSetter() = default;
    virtual void begin_set_parameter(Param& param) = 0;
    virtual void set_parameter_normalized(Param& param, float normalized) = 0;
    // A plain value taken as it is: through its normalised value it could
    // come back a rounding away (a stored 2 ms as 1.9999996 ms).
    virtual void set_parameter_plain(Param& param, float plain) = 0;
    virtual void end_set_parameter(Param& param) = 0;

    // One complete gesture.
    void set_with_gesture(Param& param, float normalized) {
        begin_set_parameter(param);
        set_parameter_normalized(param, normalized);
        end_set_parameter(param);
    }
    void set_plain_with_gesture(Param& param, float plain) {
        begin_set_parameter(param);
        set_parameter_plain(param, plain);
        end_set_parameter(param);
    }
};

// A setter with no host to tell: the value changes, nothing else happens.
class DirectParamSetter final : public ParamSetter {
public:
    void begin_set_parameter(Param&) override {}
    void set_parameter_normalized(Param& param, float normalized) override { param.set_normalized(normalized); }
    void set_parameter_plain(Param& param, float plain) override { param.set_plain(plain); }
    void end_set_parameter(Param&) override {}
};

}  // namespace framework
