# Piper through tts_tool: the stand-in voices of the test-model tool, whose
# folder is also the English G2P root.
set(_piper "${PROJECT_BINARY_DIR}/fixtures/onnx/piper")
set(_piper_voices "${_piper}/en_us/piper-voices")
set(_at "tts_root=${_piper}")
tts_tool_case(piper_say_resampled "^samples=24000 rate=24000\n$"
  say --lang en ${_at} voice=piper_counted-22050 --ipa --text a)
tts_tool_case(piper_say_native_rate "^samples=22050 rate=24000\n$"
  say --lang en ${_at} voice=piper_counted-24000 --ipa --text a)
# Eight ids for "a b" (a tab or a no-break space reads as the space), seven
# when the comma is dropped, and the three scales.
tts_tool_case(piper_say_space "^samples=11 rate=24000\n$" say --lang en ${_at} voice=piper_visible --ipa --text "a b")
tts_tool_case(piper_say_tab "^samples=11 rate=24000\n$" say --lang en ${_at} voice=piper_visible --ipa --text "a\tb")
tts_tool_case(piper_say_no_break_space "^samples=11 rate=24000\n$"
  say --lang en ${_at} voice=piper_visible --ipa --text "a b")
tts_tool_case(piper_say_punctuation "^samples=10 rate=24000\n$" say --lang en ${_at} voice=piper_visible --ipa --text "a,b")
tts_tool_case(piper_say_sid "^samples=11 rate=24000\n$" say --lang en ${_at} voice=piper_visible-sid --ipa --text "ab")
tts_tool_case(piper_say_blank "^samples=0 rate=24000\n$" say --lang en ${_at} voice=piper_visible --ipa --text " \t")
tts_tool_case(piper_say_log
  "piper_init took [0-9]+ milliseconds.*tts_init took [0-9]+ milliseconds.*PiperTTS::synthesize: 24000 samples \\(1.00s at 24000Hz\\).*synthesize\\(\\): piper_synthesize took [0-9]+ milliseconds"
  say --lang en ${_at} voice=piper_counted-22050 log_profiling=1 --text cat)
tts_tool_path_pattern(_voices_pattern "${_piper_voices}")
tts_tool_case(piper_say_fallback_logged
  "Requested Piper voice 'nobody' not found in '${_voices_pattern}', falling back to 'en_US-voice01-medium.onnx'\n"
  say --lang en ${_at} voice=piper_nobody log_profiling=1 --text cat)
tts_tool_case(piper_say_speed_refused "^tts_tool: PiperTTS: speed must be a positive finite number\n$"
  say --lang en ${_at} voice=piper_visible --call speed=0 --ipa --text a)
tts_tool_path_pattern(_no_default_pattern "${_piper}/only_onnx/en_us/piper-voices")
tts_tool_case(piper_say_no_default_folder
  "^tts_tool: PiperTTS: voices_dir is not a directory: ${_no_default_pattern}\n$"
  say --lang en tts_root=${_piper}/only_onnx --engine piper voice=visible --text cat)
tts_tool_path_pattern(_only_onnx_pattern "${_piper}/only_onnx")
tts_tool_case(piper_say_only_onnx
  "^tts_tool: PiperTTS: no voice model files in ${_only_onnx_pattern}. It holds v.onnx: Ostrevane loads ORT-format models only. Convert it with scripts/convert-models-to-ort.py.\n$"
  say --lang en ${_at} --engine piper piper_voices_dir=${_piper}/only_onnx --text cat)
tts_tool_case(piper_say_japanese
  "^tts_tool: PiperTTS: Japanese is not available as a Piper ONNX bundle here; use OstrevaneTTS \\(Kokoro\\).\n$"
  say --lang ja ${_at} --engine piper --text cat)
tts_tool_case(piper_say_unknown_language "^tts_tool: PiperTTS: unsupported --lang key \"x-Y\"\n$"
  say --lang x-Y ${_at} --engine piper --text cat)
tts_tool_case(piper_say_memory_model "^samples=8 rate=24000\n$"
  say --lang en tts_root=${PROJECT_BINARY_DIR}/fixtures/onnx/g2p --engine piper --memory piper/onnx=${_piper_voices}/visible.ort
  --memory piper/onnx.json=${_piper_voices}/visible.onnx.json --ipa --text a)
tts_tool_case(piper_stream_single_graph_whole
  "^0 index=1 samples=[0-9]+ rate=24000 last=1 text=Hello there.\n0 index=2 samples=[0-9]+ rate=24000 last=1 text=How are you\\?\n2 "
  stream --lang en ${_at} voice=piper_visible "push:Hello there. How are you?" end drain)
tts_tool_case(piper_stream_sliced
  "^0 index=1 samples=[0-9]+ rate=24000 last=0 text=The miller counts his sacks at dawn, and the smith argues with the priest.\n0 index=1 samples=[0-9]+ rate=24000 last=0 text=\n"
  stream --lang en ${_at} --engine piper normalize_audio=0
  "push:The miller counts his sacks at dawn, and the smith argues with the priest." end drain)
tts_tool_case(piper_say_relative_model_under_root "^samples=8 rate=24000\n$"
  say --lang en ${_at} --engine piper piper_model=en_us/piper-voices/visible.ort
  piper_onnx_json=en_us/piper-voices/visible.onnx.json --ipa --text a)

# Voices brought as .onnx files, converted by the user's script and spoken.
ostrevane_program_path(_onnx_to_ort onnx_to_ort)
add_test(NAME tts_tool.piper_converted_voice
  COMMAND "${OSTREVANE_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/piper_converted_check.py"
          "${PROJECT_SOURCE_DIR}/scripts/convert-models-to-ort.py" "${_onnx_to_ort}" "${_tts_tool}" "${_piper}"
          "${CMAKE_CURRENT_BINARY_DIR}")
add_test(NAME tts_tool.convert_models_force_and_failures
  COMMAND "${OSTREVANE_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/convert_models_check.py"
          "${PROJECT_SOURCE_DIR}/scripts/convert-models-to-ort.py" "${_onnx_to_ort}" "${_piper}/graphs/visible.onnx"
          "${CMAKE_CURRENT_BINARY_DIR}")
if(WIN32)
  # The converter runs under Wine, which makes folders of its own in the
  # fresh home and temporary folders the check gives it.
  set_property(TEST tts_tool.convert_models_force_and_failures APPEND PROPERTY ENVIRONMENT
    OSTREVANE_CONVERTER_UNDER_WINE=1)
endif()
