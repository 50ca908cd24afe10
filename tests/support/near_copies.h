#pragma once

#include <string_view>

namespace zendra::test_support {

// Articles for the near-duplicate guard: a report, the same report with a fifth of its words
// swapped (held at the default threshold), and reports on other matters (passed).
inline constexpr std::string_view kAppleHarvest =
    "今年秋天，山东烟台的苹果迎来了大丰收。果农们说，由于春季雨水充足，果树开花结果都比往年早，每亩产量比去年增加了"
    "三成左右。收购商也纷纷来到果园，价格稳定在每斤两元五角。";
inline constexpr std::string_view kAppleHarvestReworded =
    "今年秋季，山东烟台的苹果迎来了大丰收。果农们表示，由于春天雨水充足，果树开花结果都比往年早，每亩产量比去年提高了"
    "三成左右。收购商也陆续来到果园，价格稳定在每斤两元五角。";
inline constexpr std::string_view kMetroLine =
    "市交通局昨天宣布，地铁五号线南延段将在年底前开通试运营。新线路全长十二公里，设有八座车站，连接高铁站与大学城，"
    "预计每天可以分担客流约十五万人次，缓解城南道路的拥堵。";
inline constexpr std::string_view kBasketballFinal =
    "在昨晚结束的全国青年篮球联赛决赛中，广东队凭借最后三秒的一记三分球，以八十九比八十七险胜北京队，夺得本届冠军。"
    "主教练赛后表示，队员们顶住了压力，展现了顽强的作风。";
inline constexpr std::string_view kBasketballFinalReworded =
    "在昨夜结束的全国青年篮球联赛决赛里，广东队凭借最后三秒的一记三分球，以八十九比八十七险胜北京队，获得本届冠军。"
    "主教练赛后说，队员们顶住了压力，展现了顽强的作风。";

} // namespace zendra::test_support
