#pragma once
// reduvuze_ved/plan: turning a bet the engine recommends into a plan of clicks
// (the plan compiler: chips and targets from a provider's capability map and a
// list of chip values) and the authorization that binds one plan to one table,
// one run and one journal attempt before any of its clicks may run.
//
// Pure rules over typed records: it includes providers and nothing of the page,
// so a plan can be compiled and checked without a browser.
namespace kvaro::plan {}
