#include "services/problem_report_step.h"

#include <gtest/gtest.h>

TEST(ProblemReportStep, KeepsAtMost159BytesWithoutSplittingACharacter) {
    struct Case { std::string step; std::string kept; };
    const std::string e = "\xC3\xA9";  // two bytes
    const Case cases[] = {
        {"rendering (batch)", "rendering (batch)"},
        {std::string(300, 's'), std::string(159, 's')},
        {std::string(158, 's') + e, std::string(158, 's')},  // the cut would fall inside the last character
        {std::string(157, 's') + e + "x", std::string(157, 's') + e},
    };
    for (const Case& c : cases) {
        problem_report::setStep(c.step);
        EXPECT_EQ(problem_report::currentStep(), c.kept) << c.step.size();
    }
}

TEST(ProblemReportStep, NullTextKeepsThePreviousStep) {
    problem_report::setStep("viewing a scene");
    problem_report::setStep(static_cast<const char*>(nullptr));
    EXPECT_EQ(problem_report::currentStep(), "viewing a scene");
}
