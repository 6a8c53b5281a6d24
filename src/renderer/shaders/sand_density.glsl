// The fixed-point sand density shared by the grain passes: coverage counts
// and speed sums as 32-bit words, exact whatever order grains are added in.
const float COUNT_ONE = 256.0;
const float SPEED_ONE = 65536.0;
// Speeds above the step's limit of 0.035 never reach the splat; the cap keeps
// 400,000 grains on one texel below 2^32.
const float SPEED_CAP = 0.0625;
