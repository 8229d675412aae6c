# tts_tool deps and voices: the asset keys and the voices of the engine a
# language and options choose, without loading a model.
set(_lists_root "${PROJECT_BINARY_DIR}/fixtures/onnx/piper")
set(_quavel_keys "quavel/embed_prompt.ort\nquavel/embed_latent.ort\nquavel/backbone.ort\nquavel/flow_head.ort\nquavel/mimi_transformer.ort\nquavel/mimi_seanet.ort\nquavel/model.json\nquavel/tokenizer.bin\nquavel/voices.json\n")
tts_tool_case(deps_quavel_voice "^${_quavel_keys}quavel/voices/x.safetensors\n$"
  deps --lang en vocoder_engine=kokoro voice=quavel_x)
tts_tool_case(deps_zipvoice
  "^zipvoice/text_encoder.ort\nzipvoice/fm_decoder.ort\nzipvoice/vocoder.ort\nzipvoice/tokens.txt\nzipvoice/model.json\n$"
  deps --lang en voice=zipvoice)
tts_tool_case(deps_piper_model_given "^piper/onnx\npiper/onnx.json\n$"
  deps --lang en --engine piper --file piper/onnx=${_lists_root}/absent.ort)
tts_tool_case(deps_piper_auto_german "^de/piper-voices/de_DE-voice01-medium.upstream.model.ort\n.*de/piper-voices/de_DE-voice01-medium.onnx.json\n$"
  deps --lang de)
tts_tool_case(deps_kokoro_german "^tts_tool: OstrevaneTTS: unsupported --lang key \"de\"\n$"
  deps --lang de --engine kokoro)
tts_tool_case(deps_kokoro_german_american_voice "^kokoro/prosody.model.ort\n.*kokoro/config.json\nkokoro/voices/am_adam.kokorovoice\n$"
  deps --lang de --engine kokoro voice=am_adam)
tts_tool_case(voices_auto_french "^((kokoro|piper)_[^\t\n]+\t(found|missing)\n)+$" voices --lang fr tts_root=${_lists_root})
tts_tool_case(voices_auto_english
  "kokoro_af_heart\tmissing\n.*piper_en_US-voice01-medium\tfound\n.*piper_visible\tfound\n"
  voices --lang en_us tts_root=${_lists_root})
tts_tool_case(voices_unknown_engine "^$" voices --lang en --engine kokoro-tts)
