#pragma once
// What the Publish for Player dialog asks before a player package is exported, with its
// defaults.

#include <string>
#include <vector>

struct PublishPlayerOptions {
    std::string title;
    std::string outputPath;
    std::string logoPath;
    std::vector<std::string> stateNames;
    std::vector<bool> stateTicked;
    std::vector<std::string> presetNames;
    std::vector<bool> presetTicked;
    int quality = 1;      // "performance", "balanced", "quality"
    int resolution = 2;   // 1280 × 720, 1600 × 900, 1920 × 1080, 2560 × 1440, 3840 × 2160
    int logoCorner = 0;   // "bottom-right", "bottom-left", "top-right", "top-left"
    bool renderThumbnails = true;
    bool logoOn = false;
    bool logoOnLoadingScreen = true;
    bool logoWatermark = true;
    std::vector<std::string> cameraNames;
    std::vector<bool> cameraTicked;
    bool renderCover = true;
    int coverSeconds = 10;
    bool clientsSaveViews = true;
    bool clientsFocalLength = true;
    bool clientsVideo = true;
    bool clientsVerticalCorrection = true;
    bool viewersMoveSun = true;
    float logoSizePercent = 12.0f;
    float logoOpacityPercent = 85.0f;
};
