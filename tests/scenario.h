// Scenarios: the settings of one picture as a table row, shared by the benchmark and the frame tests.
#pragma once

struct Scenario {
  int width, height;  // virtual resolution: RESX, RESY
  int entities;       // NUME
  int shape;          // entityType, SHAPE_*
  int size;           // lineSize
  int radius;         // blurRadius
  int fade;           // blurFade
  int probability;    // blurProbability
  int filter;         // antiAliasMode, FILTER_*
  int divisor;        // antiAliasGlow
  bool inverse;       // filterInverse
};

// Sets the scenario's parameters and modes; the bitmaps are the caller's to make at width x height.
void ApplyScenario(const Scenario &s);
// Every record in use made a live particle in mid-flight, its colour far from saturation: the most
// a picture can hold, as a run of bursts and chain reactions can reach it.
void WakeAllEntities();
