#pragma once
// The words of the lighting block, in index order. This one table gives each
// word's index, name (the member name in the "lighting" object of project
// files), display label (empty: shown as "Setting"), kind, whether the project
// reader rounds it, its default, and the closed range the reader accepts.
// Undo, project files and kernels address words by these indices: never
// renumber a row.
//
// X(index, name, label, kind, rounded, default, minimum, maximum)
// File-index words have no range (minimum and maximum 0). Word 95 holds two
// half floats (files name them domeFiniteCentreX and domeFiniteCentreY); its
// range applies to each of them.

#define HALCYTE_LIGHTING_WORDS(X) \
    X(0, exposure, "Exposure", Number, false, 0.0f, -16.0, 16.0) \
    X(1, environmentIntensity, "Sky intensity", Number, false, 1.0f, 0.0, 10000.0) \
    X(2, environmentRotation, "Sky rotation", Number, false, 0.0f, 0.0, 360.0) \
    X(3, sunIntensity, "Sun intensity", Number, false, 1.0f, 0.0, 10000.0) \
    X(4, sunAzimuth, "Sun azimuth", Number, false, 216.1f, 0.0, 360.0) \
    X(5, sunElevation, "Sun elevation", Number, false, 53.7f, 1.0, 89.0) \
    X(6, sunRadius, "Sun size", Number, false, 0.266f, 0.01, 20.0) \
    X(7, indirectStrength, "Indirect illumination", Number, false, 1.0f, 0.0, 100.0) \
    X(8, saturation, "Saturation", Number, false, 1.0f, 0.0, 1.5) \
    X(9, temperature, "Sun temperature", Number, false, 5500.0f, 3000.0, 9000.0) \
    X(10, fieldOfView, "Field of view", Number, false, 45.0f, 1.0, 170.0) \
    X(11, spatialFilter, "Spatial filter", Switch, false, 1.0f, 0.0, 1.0) \
    X(12, normalMapStrength, "Bump strength", Number, false, 1.0f, 0.0, 10.0) \
    X(13, roughnessMapWeight, "Roughness maps", Number, false, 1.0f, 0.0, 1.0) \
    X(14, localLightGain, "Light gain", Number, false, 1.0f, 0.0, 10000.0) \
    X(15, pathDepth, "Path depth", Count, false, 3.0f, 1.0, 8.0) \
    X(16, backgroundOverride, "Background override", Switch, false, 0.0f, 0.0, 1.0) \
    X(17, backgroundIntensity, "Background intensity", Number, false, 1.0f, 0.0, 100000.0) \
    X(18, backgroundRed, "Background color", Number, false, 0.18f, 0.0, 1.0) \
    X(19, backgroundGreen, "Background color", Number, false, 0.18f, 0.0, 1.0) \
    X(20, backgroundBlue, "Background color", Number, false, 0.18f, 0.0, 1.0) \
    X(21, contrast, "Contrast", Number, false, 0.0f, -1.0, 1.0) \
    X(22, highlightBurn, "Highlight burn", Number, false, 1.0f, 0.0, 1.0) \
    X(23, filmicEnabled, "Filmic tone mapping", Switch, false, 0.0f, 0.0, 1.0) \
    X(24, whiteBalanceEnabled, "White balance", Switch, false, 0.0f, 0.0, 1.0) \
    X(25, whiteBalanceTemperature, "White balance temperature", Number, false, 6500.0f, 2000.0, 12000.0) \
    X(26, whiteBalanceTint, "White balance tint", Number, false, 0.0f, -1.0, 1.0) \
    X(27, textureFiltering, "Texture filtering", Switch, false, 0.0f, 0.0, 1.0) \
    X(28, skyMode, "Environment mode", Choice, false, 0.0f, 0.0, 2.0) \
    X(29, skyTurbidity, "Sky turbidity", Number, false, 2.5f, 1.7, 10.0) \
    X(30, skyGroundAlbedo, "Ground albedo", Number, false, 0.2f, 0.0, 1.0) \
    X(31, physicalSunSky, "Physical sun & sky", Switch, false, 0.0f, 0.0, 1.0) \
    X(32, skyColorRed, "Sky color", Number, false, 0.5f, 0.0, 1000.0) \
    X(33, skyColorGreen, "Sky color", Number, false, 0.6f, 0.0, 1000.0) \
    X(34, skyColorBlue, "Sky color", Number, false, 0.8f, 0.0, 1000.0) \
    X(35, cloudsEnabled, "Clouds", Switch, true, 0.0f, 0.0, 1.0) \
    X(36, bloomEnabled, "Bloom", Switch, false, 0.0f, 0.0, 1.0) \
    X(37, bloomIntensity, "Bloom intensity", Number, false, 0.07f, 0.0, 100.0) \
    X(38, bloomThreshold, "Bloom threshold", Number, false, 1.0f, 0.0, 1000.0) \
    X(39, bloomSize, "Bloom size", Count, false, 3.0f, 1.0, 8.0) \
    X(40, glareEnabled, "Glare", Switch, false, 0.0f, 0.0, 1.0) \
    X(41, glareIntensity, "Glare intensity", Number, false, 0.5f, 0.0, 100.0) \
    X(42, glareThreshold, "Glare threshold", Number, false, 2.0f, 0.0, 1000.0) \
    X(43, glareStreaks, "Glare streaks", Count, false, 4.0f, 1.0, 16.0) \
    X(44, glareAngle, "Glare angle", Number, false, 45.0f, 0.0, 360.0) \
    X(45, glareFade, "Glare fade", Number, false, 0.95f, 0.5, 0.999) \
    X(46, glareLength, "Glare length", Number, false, 4.0f, 1.0, 5.0) \
    X(47, dofEnabled, "Depth of field", Switch, false, 0.0f, 0.0, 1.0) \
    X(48, dofFStop, "Aperture", Number, false, 5.6f, 0.5, 64.0) \
    X(49, dofFocusDistance, "Focus distance", Number, false, 10.0f, 0.05, 10000.0) \
    X(50, dofBlades, "Aperture blades", Count, false, 0.0f, 0.0, 16.0) \
    X(51, dofRotation, "Blade rotation", Number, false, 0.0f, -180.0, 180.0) \
    X(52, lensShiftX, "Lens shift X", Number, false, 0.0f, -10.0, 10.0) \
    X(53, lensShiftY, "Lens shift Y", Number, false, 0.0f, -10.0, 10.0) \
    X(54, clipNear, "Near clip", Number, false, 0.0f, 0.0, 1000000.0) \
    X(55, clipFar, "Far clip", Number, false, 0.0f, 0.0, 1000000.0) \
    X(56, cameraProjection, "Camera type", Choice, false, 0.0f, 0.0, 1.0) \
    X(57, orthoWidth, "Orthographic width", Number, false, 0.0f, 0.0, 1000000.0) \
    X(58, autoVertical, "Vertical tilt correction", Switch, false, 0.0f, 0.0, 1.0) \
    X(59, exposureMode, "Exposure mode", Choice, false, 0.0f, 0.0, 1.0) \
    X(60, physicalIso, "ISO", Number, false, 0.0f, 0.0, 409600.0) \
    X(61, physicalShutter, "Shutter speed", Number, false, 0.0f, 0.0, 1000000.0) \
    X(62, physicalFNumber, "f-number", Number, false, 0.0f, 0.0, 128.0) \
    X(63, domeFiniteBlend, "Finite dome ground blend", Number, false, 0.0f, 0.0, 1.0) \
    X(64, diffuseBounces, "Diffuse bounces", Count, false, 0.0f, 0.0, 16.0) \
    X(65, reflectionBounces, "Reflection bounces", Count, false, 0.0f, 0.0, 16.0) \
    X(66, refractionBounces, "Refraction bounces", Count, false, 0.0f, 0.0, 16.0) \
    X(67, maxSecondaryIntensity, "Max secondary intensity", Number, false, 0.0f, 0.0, 1000000.0) \
    X(68, qualityPreset, "Quality preset", Choice, false, 0.0f, 0.0, 4.0) \
    X(69, domeFiniteRadius, "Finite dome radius", Number, false, 0.0f, 0.0, 1000000.0) \
    X(70, domeFiniteCameraHeight, "Finite dome camera height", Number, false, 0.0f, 0.0, 1000000.0) \
    X(71, domeFiniteGroundZ, "Finite dome ground", Number, false, 0.0f, -1000000.0, 1000000.0) \
    X(72, backplateMode, "Background type", Choice, true, 0.0f, 0.0, 1.0) \
    X(73, backplatePath, "Background image", FileIndex, false, 0.0f, 0.0, 0.0) \
    X(74, backplateFit, "Background fit", Choice, true, 0.0f, 0.0, 2.0) \
    X(75, backplateFlip, "Background flip", BitSet, true, 0.0f, 0.0, 3.0) \
    X(76, backplateOffsetX, "Background offset X", Number, false, 0.0f, -10.0, 10.0) \
    X(77, backplateOffsetY, "Background offset Y", Number, false, 0.0f, -10.0, 10.0) \
    X(78, backplateScale, "Background scale", Number, false, 1.0f, 0.01, 100.0) \
    X(79, cloudCoverage, "Cloud coverage", Number, false, 0.35f, 0.0, 1.0) \
    X(80, lightSampler, "Light sampler", Choice, true, 2.0f, 0.0, 2.0) \
    X(81, lightTreeCandidates, "Light candidates", Count, true, 0.0f, 0.0, 32.0) \
    X(82, cloudDensity, "Cloud density", Number, false, 0.5f, 0.0, 4.0) \
    X(83, cloudAltitude, "Cloud height", Number, false, 1500.0f, 50.0, 20000.0) \
    X(84, cloudThickness, "Cloud thickness", Number, false, 1100.0f, 20.0, 8000.0) \
    X(85, cloudScale, "Cloud scale", Number, false, 2.0f, 0.05, 50.0) \
    X(86, cloudSeed, "Cloud variety", Number, false, 1.0f, 0.0, 1000000.0) \
    X(87, cloudSoftness, "Cloud softness", Number, false, 0.5f, 0.0, 1.0) \
    X(88, cloudCirrus, "Cirrus", Number, false, 0.0f, 0.0, 1.0) \
    X(89, cloudWindDirection, "Wind direction", Number, false, 90.0f, 0.0, 360.0) \
    X(90, cloudWindSpeed, "Wind speed", Number, false, 0.0f, 0.0, 100.0) \
    X(91, cloudOffsetX, "Cloud offset X", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(92, cloudOffsetY, "Cloud offset Y", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(93, cloudTime, "", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(94, cloudShadows, "Cloud shadows", Packed, true, 1.0f, 0.0, 83.0) \
    X(95, domeFiniteCentre, "Finite dome center", HalfPair, false, 0.0f, -60000.0, 60000.0) \
    X(96, vignetteAmount, "Vignetting", Number, false, 0.0f, 0.0, 1.0) \
    X(97, chromaticAberration, "Chromatic aberration", Number, false, 0.0f, 0.0, 1.0) \
    X(98, sharpenAmount, "Sharpen", Number, false, 0.0f, 0.0, 1.0) \
    X(99, lutIntensity, "LUT intensity", Number, false, 1.0f, 0.0, 1.0) \
    X(100, tonemapCurve, "Tone curve", Choice, false, 0.0f, 0.0, 2.0) \
    X(101, lutPath, "LUT", FileIndex, false, 0.0f, 0.0, 0.0) \
    X(102, stereoPoleMethod, "", Choice, true, 0.0f, 0.0, 1.0) \
    X(103, panoramaMode, "Panoramic camera", Choice, true, 0.0f, 0.0, 5.0) \
    X(104, stereoLayout, "Stereo layout", Choice, true, 0.0f, 0.0, 2.0) \
    X(105, stereoEyeDistance, "Eye distance", Number, false, 0.0f, 0.0, 10.0) \
    X(106, stereoTopMerge, "Top merge angle", Number, false, 0.0f, 0.0, 90.0) \
    X(107, stereoBottomMerge, "Bottom merge angle", Number, false, 0.0f, 0.0, 90.0) \
    X(108, fogEnabled, "Volumetric fog", Switch, true, 0.0f, 0.0, 1.0) \
    X(109, fogDistance, "Fog visibility", Number, false, 50.0f, 0.01, 1000000.0) \
    X(110, fogColorRed, "Fog color", Number, false, 1.0f, 0.0, 1.0) \
    X(111, fogColorGreen, "Fog color", Number, false, 1.0f, 0.0, 1.0) \
    X(112, fogColorBlue, "Fog color", Number, false, 1.0f, 0.0, 1.0) \
    X(113, fogAnisotropy, "Fog anisotropy", Number, false, 0.0f, -0.95, 0.95) \
    X(114, fogHeight, "Fog height", Number, false, 100.0f, -100000.0, 1000000.0) \
    X(115, fogFalloff, "Fog height falloff", Number, false, 0.0f, 0.0, 100000.0) \
    X(116, fogStart, "Fog start distance", Number, false, 0.0f, 0.0, 100000.0) \
    X(117, fogLights, "Fog scene lights", Number, false, 1.0f, 0.0, 100.0) \
    X(118, fogMultiple, "Fog multiple scattering", Switch, true, 1.0f, 0.0, 1.0) \
    X(119, fogBoxMinX, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(120, fogBoxMinY, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(121, fogBoxMinZ, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(122, fogBoxMaxX, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(123, fogBoxMaxY, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(124, fogBoxMaxZ, "Fog box", Number, false, 0.0f, -10000000.0, 10000000.0) \
    X(125, aerialEnabled, "Aerial perspective", Switch, true, 0.0f, 0.0, 1.0) \
    X(126, aerialVisibility, "Aerial visibility", Number, false, 60000.0f, 1.0, 10000000.0) \
    X(127, aerialHeight, "Aerial haze height", Number, false, 6000.0f, 1.0, 1000000.0) \
    X(128, aerialInscatter, "Aerial inscatter", Number, false, 1.0f, 0.0, 100.0) \
    X(129, giEnvironmentScale, "", Number, false, 0.0f, 0.0, 100.0) \
    X(130, giEnvironmentSaturation, "", Number, false, 0.0f, 0.0, 2.0) \
    X(131, skyModel, "", Choice, true, 5.0f, 0.0, 5.0) \
    X(132, balanceShadowsRed, "", Number, false, 0.0f, -1.0, 1.0) \
    X(133, balanceShadowsGreen, "", Number, false, 0.0f, -1.0, 1.0) \
    X(134, balanceShadowsBlue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(135, balanceMidtonesRed, "", Number, false, 0.0f, -1.0, 1.0) \
    X(136, balanceMidtonesGreen, "", Number, false, 0.0f, -1.0, 1.0) \
    X(137, balanceMidtonesBlue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(138, balanceHighlightsRed, "", Number, false, 0.0f, -1.0, 1.0) \
    X(139, balanceHighlightsGreen, "", Number, false, 0.0f, -1.0, 1.0) \
    X(140, balanceHighlightsBlue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(141, gradeHue, "", Number, false, 0.0f, -180.0, 180.0) \
    X(142, gradeLightness, "", Number, false, 0.0f, -1.0, 1.0) \
    X(143, mixRedHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(144, mixRedSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(145, mixRedLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(146, mixOrangeHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(147, mixOrangeSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(148, mixOrangeLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(149, mixYellowHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(150, mixYellowSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(151, mixYellowLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(152, mixGreenHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(153, mixGreenSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(154, mixGreenLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(155, mixAquaHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(156, mixAquaSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(157, mixAquaLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(158, mixBlueHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(159, mixBlueSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(160, mixBlueLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(161, mixPurpleHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(162, mixPurpleSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(163, mixPurpleLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(164, mixMagentaHue, "", Number, false, 0.0f, -1.0, 1.0) \
    X(165, mixMagentaSaturation, "", Number, false, 0.0f, -1.0, 1.0) \
    X(166, mixMagentaLuminance, "", Number, false, 0.0f, -1.0, 1.0) \
    X(167, lutInputSpace, "", Choice, false, 0.0f, 0.0, 2.0) \
    X(168, bloomMode, "", Choice, false, 0.0f, 0.0, 1.0) \
    X(169, glareMode, "Glare type", Choice, false, 2.0f, 0.0, 2.0) \
    X(170, glareBlades, "Aperture blades", Count, false, 6.0f, 3.0, 16.0) \
    X(171, glareDispersion, "Glare color shift", Number, false, 0.35f, 0.0, 1.0) \
    X(172, lensDirtIntensity, "", Number, false, 1.0f, 0.0, 5.0) \
    X(173, lensDirtPath, "", FileIndex, false, 0.0f, 0.0, 0.0) \
    X(174, watermarkEnabled, "", Switch, false, 0.0f, 0.0, 1.0) \
    X(175, watermarkPath, "", FileIndex, false, 0.0f, 0.0, 0.0) \
    X(176, watermarkPosition, "", Choice, false, 8.0f, 0.0, 8.0) \
    X(177, watermarkSize, "", Number, false, 0.15f, 0.02, 1.0) \
    X(178, watermarkOpacity, "", Number, false, 0.8f, 0.0, 1.0) \
    X(179, watermarkMargin, "", Number, false, 0.02f, 0.0, 0.25) \
    X(180, watermarkPreview, "", Switch, false, 0.0f, 0.0, 1.0) \
    X(181, displayGamma, "Gamma", Number, false, 1.0f, 0.4, 2.5) \
    X(182, glareSize, "Glare size", Number, false, 1.0f, 0.25, 4.0) \
    X(183, glareObstacle, "Glare obstacle", Choice, false, 0.0f, 0.0, 4.0) \
    X(184, glareObstaclePath, "Glare obstacle image", FileIndex, false, 0.0f, 0.0, 0.0) \
    X(185, glareRayWidth, "", Number, false, 1.0f, 0.25, 1.5) \
    X(186, glareHalo, "", Number, false, 1.0f, 0.0, 1.0) \
    X(187, glareSourceGlow, "", Number, false, 0.0f, 0.0, 1.0) \
    X(188, glareSourceRadius, "", Number, false, 1.0f, 0.5, 3.0) \
    X(189, glareRayLength, "", Number, false, 1.0f, 0.1, 1.0) \
    X(190, curveMasterCount, "", Count, false, 0.0f, 0.0, 8.0) \
    X(191, curveMasterX0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(192, curveMasterY0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(193, curveMasterX1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(194, curveMasterY1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(195, curveMasterX2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(196, curveMasterY2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(197, curveMasterX3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(198, curveMasterY3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(199, curveMasterX4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(200, curveMasterY4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(201, curveMasterX5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(202, curveMasterY5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(203, curveMasterX6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(204, curveMasterY6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(205, curveMasterX7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(206, curveMasterY7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(207, curveRedCount, "", Count, false, 0.0f, 0.0, 8.0) \
    X(208, curveRedX0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(209, curveRedY0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(210, curveRedX1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(211, curveRedY1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(212, curveRedX2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(213, curveRedY2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(214, curveRedX3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(215, curveRedY3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(216, curveRedX4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(217, curveRedY4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(218, curveRedX5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(219, curveRedY5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(220, curveRedX6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(221, curveRedY6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(222, curveRedX7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(223, curveRedY7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(224, curveGreenCount, "", Count, false, 0.0f, 0.0, 8.0) \
    X(225, curveGreenX0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(226, curveGreenY0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(227, curveGreenX1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(228, curveGreenY1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(229, curveGreenX2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(230, curveGreenY2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(231, curveGreenX3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(232, curveGreenY3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(233, curveGreenX4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(234, curveGreenY4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(235, curveGreenX5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(236, curveGreenY5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(237, curveGreenX6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(238, curveGreenY6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(239, curveGreenX7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(240, curveGreenY7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(241, curveBlueCount, "", Count, false, 0.0f, 0.0, 8.0) \
    X(242, curveBlueX0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(243, curveBlueY0, "", Number, false, 0.0f, 0.0, 1.0) \
    X(244, curveBlueX1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(245, curveBlueY1, "", Number, false, 0.0f, 0.0, 1.0) \
    X(246, curveBlueX2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(247, curveBlueY2, "", Number, false, 0.0f, 0.0, 1.0) \
    X(248, curveBlueX3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(249, curveBlueY3, "", Number, false, 0.0f, 0.0, 1.0) \
    X(250, curveBlueX4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(251, curveBlueY4, "", Number, false, 0.0f, 0.0, 1.0) \
    X(252, curveBlueX5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(253, curveBlueY5, "", Number, false, 0.0f, 0.0, 1.0) \
    X(254, curveBlueX6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(255, curveBlueY6, "", Number, false, 0.0f, 0.0, 1.0) \
    X(256, curveBlueX7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(257, curveBlueY7, "", Number, false, 0.0f, 0.0, 1.0) \
    X(258, daylightBalance, "", Number, false, 0.0f, -16.0, 8.0) \
    X(259, horizontalTilt, "Horizontal tilt", Number, false, 0.0f, -60.0, 60.0) \
    X(260, sunColorMode, "Sun color mode", Choice, true, 0.0f, 0.0, 2.0) \
    X(261, environmentFlip, "Flip environment", Switch, true, 0.0f, 0.0, 1.0) \
    X(262, sunDiscInvisible, "Invisible sun disc", Switch, true, 0.0f, 0.0, 1.0)
