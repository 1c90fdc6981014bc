#pragma once
// The setup dialogs' captions, ranges and choices, from the caption tables of the loaded filter
// modules (the same tables the command line shows and checks against).
namespace edit {

// Registers the provider with the UI module; call once the plug-ins are loaded.
void InstallSettingCaptions();

}  // namespace edit
