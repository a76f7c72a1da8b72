/*
 * Gives the built-in template as one raw string of API-format JSON, a map from node id to that
 * node's class_type and inputs. Inputs that hold a quoted brace name, such as "{seed}", "{width}"
 * or "{input_image}", are left for the template step to fill per job, and no other code is in the
 * file.
 */
#include "ai/DefaultWorkflow.h"

namespace vl {

// The workflow we ship, kept in the program too so a missing or unreadable template file still
// leaves a working AI job. Keep it in step with assets/workflows/i2i_qwen_image_2.1.json.
const char* defaultWorkflowText() {
    // The json delimiter lets the text keep its quotes and brackets unescaped. A string literal
    // has static storage, so the returned pointer stays valid for the whole run. An input written
    // as ["459:457", 0] links to the node under that key and to its output at that index, so
    // renaming a key means changing every link to it.
    return R"json({
  "461": {
    "inputs": {
      "filename_prefix": "{filename_prefix}",
      "format": "png",
      "format.bit_depth": "8-bit",
      "format.input_color_space": "sRGB",
      "images": ["459:457", 0]
    },
    "class_type": "SaveImageAdvanced"
  },
  "470": {
    "inputs": {
      "image": "{input_image}"
    },
    "class_type": "LoadImage"
  },
  "459:451": {
    "inputs": {
      "unet_name": "qwen_image_2.1_int8_convrot.safetensors",
      "weight_dtype": "default"
    },
    "class_type": "UNETLoader"
  },
  "459:453": {
    "inputs": {
      "clip_name": "qwen3vl_8b_int8_convrot.safetensors",
      "type": "qwen_image",
      "device": "default"
    },
    "class_type": "CLIPLoader"
  },
  "459:454": {
    "inputs": {
      "vae_name": "qwen_image_2.1_vae_bf16.safetensors"
    },
    "class_type": "VAELoader"
  },
  "459:456": {
    "inputs": {
      "width": "{width}",
      "height": "{height}",
      "batch_size": 1
    },
    "class_type": "EmptyLatentImage"
  },
  "459:457": {
    "inputs": {
      "samples": ["459:458", 0],
      "vae": ["459:454", 0]
    },
    "class_type": "VAEDecode"
  },
  "459:458": {
    "inputs": {
      "seed": "{seed}",
      "steps": 25,
      "cfg": 1,
      "sampler_name": "euler",
      "scheduler": "simple",
      "denoise": 1,
      "model": ["459:469", 0],
      "positive": ["459:474", 0],
      "negative": ["459:474", 1],
      "latent_image": ["459:468", 0]
    },
    "class_type": "KSampler"
  },
  "459:468": {
    "inputs": {
      "switch": true,
      "on_false": ["459:474", 2],
      "on_true": ["459:456", 0]
    },
    "class_type": "ComfySwitchNode"
  },
  "459:469": {
    "inputs": {
      "device": "auto",
      "dtype": "default",
      "model": ["459:451", 0]
    },
    "class_type": "QwenImage21Cache"
  },
  "459:474": {
    "inputs": {
      "prompt": "{prompt}",
      "negative_prompt": "",
      "resolution": "{resolution}",
      "clip": ["459:453", 0],
      "images.image_1": ["470", 0],
      "vae": ["459:454", 0]
    },
    "class_type": "TextEncodeQwenImage21"
  }
})json";
}

} // namespace vl
