#pragma once
// reduvuze_ved/providers: what browser mode knows about each provider's table
// page. One file per provider keeps that provider's rules: its locators (the
// names of the chips, bet spots and footer elements and how to find them in the
// page), its adapter, and the capability records and the capability map that
// the adapters build from a page. Nothing here drives a page or holds a lock:
// the folders above call these rules from their own threads.
//
// The lowest of the table folders: it includes no other of them, nor the
// controller.
namespace kvaro::providers {}
