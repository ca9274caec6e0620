// Every text of the page, one table per language, each with the same keys.
// "{name}" in a text is filled in by the page. A third language is one more
// table. The tools' own lines are never translated: they are shown as the
// tools print them.
"use strict";

const texts = {
  en: {
    language_name: "English",
    language_label: "Language",
    page_title: "brovik and tesmar: correct the character status data of a disk image",
    heading: "Correct the character status data of a disk image",
    intro:
      "The game swapped the dexterity and intelligence of eight characters. brovik (for D88 " +
      "images) and tesmar (for XDF images) check the eight records and, when every one holds " +
      "the values they expect, give you a corrected copy of the whole image.",
    privacy_strong: "Your image stays on this computer:",
    privacy_rest: " the page works without a network connection and sends nothing anywhere.",
    choose_heading: "1. Choose the disk image",
    choose_disk: "Disk image file (D88 or XDF)",
    drop_hint: "You can also drop the file anywhere on this page.",
    file_info: "{name}, {size}.",
    file_reading: "{name}, {size}: reading…",
    file_unreadable: "{name} could not be read here: {error}",
    size_bytes: "{count} bytes",
    size_byte: "1 byte",
    settings_heading: "2. Check the settings",
    tool_legend: "Tool",
    tool_brovik: "brovik, for D88 images",
    tool_tesmar: "tesmar, for XDF images",
    reason_xdf: "Its size is that of an XDF image, so tesmar is chosen. You can switch.",
    reason_d88:
      "Its size is none of the XDF image sizes, so it is taken as a D88 image for brovik. " +
      "You can switch.",
    disk_label: "Disk of the image to correct",
    disk_option: "Disk {number}: {name} ({media}) – {state}",
    no_name: "(no name)",
    state_correctable: "can be corrected",
    state_corrected: "corrected already",
    state_none: "no status data",
    note_one_disk: "The image holds one disk.",
    note_no_disks: "No disk could be read from this file as a D88 image; brovik will say why.",
    note_chosen: "Disk {number} can be corrected, so it is chosen for you.",
    note_all_corrected:
      "No disk of this image can be corrected: every disk with the status data holds it " +
      "corrected already.",
    note_no_status:
      "No disk of this image can be corrected: none holds the status data, so this is " +
      "probably not the game's image.",
    note_some_corrected:
      "No disk of this image can be corrected: the disks with the status data hold it " +
      "corrected already, and the others hold none.",
    note_disk_corrected: "The chosen disk is corrected already; it needs no second correction.",
    note_disk_none:
      "The chosen disk holds no status data. Choose a disk marked “can be corrected”.",
    note_xdf_corrected: "This image is corrected already; it needs no second correction.",
    note_xdf_none:
      "The game file of this image does not hold the status data as the game shipped it.",
    run_button: "Correct the image",
    busy_reading: "Reading the image…",
    busy_running: "Correcting {name} with {tool}…",
    progress_label: "Progress",
    result_heading: "3. Result",
    summary_success:
      "The image is corrected. Save the new file below; your own file stays as it was.",
    summary_failed: "Nothing was corrected, so there is nothing to save.",
    summary_browser_failure:
      "The page stopped in this browser before the end ({error}). Reload the page and try again.",
    advice_other_disk:
      "This disk holds no status data. Choose a disk marked “can be corrected” and try again.",
    advice_corrected:
      "This image is corrected already, or it is not the game's disk: it needs no correction.",
    advice_not_image:
      "This file is not a disk image of the game, or it is damaged. Check that you chose the " +
      "right file.",
    advice_xdf_tool: "This file is no XDF image. If it is a D88 image, choose brovik.",
    advice_not_game: "This image is not the game's disk with the character data.",
    advice_version: "This image holds another version of the game, which cannot be corrected.",
    advice_damaged: "The image is damaged. Make a fresh copy of the disk and try that.",
    advice_memory: "The browser ran out of memory. Close other tabs or windows and try again.",
    advice_too_large:
      "The corrected image would exceed the largest size a D88 file can have, so none was made.",
    advice_lines: "The lines below say what the tool found.",
    advice_choose_disk: "Disk {number} can be corrected: choose it and try again.",
    lines_heading: "What the tool printed",
    download: "Save {name} ({size})",
    footer: "brovik and tesmar, version",
    explain_mismatch:
      "The eight character records do not hold the values the tools expect: this image has " +
      "been corrected already, or it is not the game's disk.",
    explain_modify: "Nothing was changed, because the status data could not be corrected (see above).",
    explain_read_sector:
      "This disk of the image does not hold the status data: it is probably another disk of " +
      "the game, so choose another disk and try again.",
    explain_index:
      "The image holds no disk with this number: it may not be a D88 image at all, or it is " +
      "damaged.",
    explain_unsupported:
      "The file has none of the three XDF image sizes; if it is a D88 image, choose brovik " +
      "instead.",
    explain_no_newgame:
      "The image has no file newgame.x in its root folder: it is not the game's disk with the " +
      "character data, so try another disk of the game.",
    explain_size_error:
      "The game file has another size than the one these tools know: it belongs to another " +
      "version of the game, which cannot be corrected.",
    explain_size_mismatch:
      "The game file has an unexpected size; the tool carried on, but may fail below.",
    explain_cluster:
      "The image's file allocation table is damaged (a file's chain of clusters leads nowhere " +
      "or in a circle); make a fresh copy of the disk and try that.",
    explain_cluster_sector:
      "The image's file allocation table is damaged; make a fresh copy of the disk.",
    explain_short:
      "The end of the file is too short to be a disk and was left out; this is harmless if " +
      "the image holds the disks you expect.",
    explain_not_d88:
      "The file is not a valid D88 image, or it is damaged; if it is an XDF image, choose " +
      "tesmar instead.",
    explain_read_image:
      "The image could not be read as this tool's kind of image (see the lines above): check " +
      "that you chose the right file and the right tool.",
    explain_write_image:
      "The corrected image could not be made (see the lines above); nothing was saved.",
    explain_too_large:
      "The corrected image would be larger than a D88 file can be (its track slots share " +
      "data that the image would hold once for each), so it was not written.",
    explain_memory: "The browser ran out of memory; close other tabs or windows and try again.",
    explain_read_data: "The file is not a valid D88 image (see the line above), or it is damaged.",
    explain_read_error:
      "The file could not be read whole: it is empty, or it changed while being read.",
  },

  ja: {
    language_name: "日本語",
    language_label: "表示言語",
    page_title: "brovik と tesmar：ディスクイメージのキャラクターステータス修正",
    heading: "ディスクイメージのキャラクターステータスを修正する",
    intro:
      "このゲームでは、8人のキャラクターの器用さと知力が入れ替わっています。brovik（D88 " +
      "イメージ用）と tesmar（XDF イメージ用）は、この8人分のデータを確かめ、すべてが" +
      "想定どおりの値だったときに、修正したイメージ全体を新しいファイルとして作ります。",
    privacy_strong: "イメージはこのコンピューターの外に出ません。",
    privacy_rest: "このページはネットワークにつながっていなくても動き、どこにも何も送りません。",
    choose_heading: "1. ディスクイメージを選ぶ",
    choose_disk: "ディスクイメージのファイル（D88 または XDF）",
    drop_hint: "ファイルをこのページにドロップしても選べます。",
    file_info: "{name}（{size}）",
    file_reading: "{name}（{size}）を読み込んでいます…",
    file_unreadable: "{name} をこのページで読み込めませんでした（{error}）。",
    size_bytes: "{count} バイト",
    size_byte: "1 バイト",
    settings_heading: "2. 設定を確かめる",
    tool_legend: "ツール",
    tool_brovik: "brovik（D88 イメージ用）",
    tool_tesmar: "tesmar（XDF イメージ用）",
    reason_xdf: "ファイルの大きさが XDF イメージと同じなので、tesmar を選びました。切り替えることもできます。",
    reason_d88:
      "ファイルの大きさがどの XDF イメージとも違うので、D88 イメージとみなして brovik を" +
      "選びました。切り替えることもできます。",
    disk_label: "修正するディスク",
    disk_option: "ディスク {number}：{name}（{media}）― {state}",
    no_name: "（名前なし）",
    state_correctable: "修正できます",
    state_corrected: "修正済み",
    state_none: "ステータスデータなし",
    note_one_disk: "このイメージにはディスクが1枚入っています。",
    note_no_disks: "このファイルは D88 イメージとして読み込めませんでした。理由は brovik が表示します。",
    note_chosen: "ディスク {number} は修正できるので、このディスクを選んでおきました。",
    note_all_corrected:
      "このイメージには修正できるディスクがありません。ステータスデータのあるディスクは、" +
      "すべて修正済みです。",
    note_no_status:
      "このイメージには修正できるディスクがありません。どのディスクにもステータスデータが" +
      "ないので、ゲームのディスクイメージではないようです。",
    note_some_corrected:
      "このイメージには修正できるディスクがありません。ステータスデータのあるディスクは" +
      "修正済みで、ほかのディスクにはステータスデータがありません。",
    note_disk_corrected: "選んだディスクは修正済みです。もう一度修正する必要はありません。",
    note_disk_none: "選んだディスクにはステータスデータがありません。「修正できます」と表示されたディスクを選んでください。",
    note_xdf_corrected: "このイメージは修正済みです。もう一度修正する必要はありません。",
    note_xdf_none: "このイメージのゲームファイルには、発売時のままのステータスデータがありません。",
    run_button: "イメージを修正する",
    busy_reading: "イメージを読み込んでいます…",
    busy_running: "{tool} で {name} を修正しています…",
    progress_label: "進み具合",
    result_heading: "3. 結果",
    summary_success:
      "イメージを修正しました。下のリンクから新しいファイルを保存してください。元のファイルはそのままです。",
    summary_failed: "何も修正していないので、保存するファイルはありません。",
    summary_browser_failure:
      "このブラウザーでは、ページが途中で止まりました（{error}）。ページを読み込み直して、もう一度お試しください。",
    advice_other_disk:
      "このディスクにはステータスデータがありません。「修正できます」と表示されたディスクを選んで、もう一度お試しください。",
    advice_corrected:
      "このイメージは修正済みか、ゲームのディスクではありません。修正の必要はありません。",
    advice_not_image:
      "このファイルはゲームのディスクイメージではないか、壊れています。選んだファイルが正しいか確かめてください。",
    advice_xdf_tool: "このファイルは XDF イメージではありません。D88 イメージなら brovik を選んでください。",
    advice_not_game: "このイメージは、キャラクターデータの入ったゲームのディスクではありません。",
    advice_version: "このイメージには別のバージョンのゲームが入っていて、修正できません。",
    advice_damaged: "イメージが壊れています。ディスクからイメージを作り直して、そちらでお試しください。",
    advice_memory: "ブラウザーのメモリーが足りなくなりました。ほかのタブやウィンドウを閉じて、もう一度お試しください。",
    advice_too_large:
      "修正したイメージが D88 ファイルの最大の大きさを超えてしまうため、作りませんでした。",
    advice_lines: "ツールが何を見つけたかは、下の出力に表示されています。",
    advice_choose_disk: "ディスク {number} は修正できます。そのディスクを選んで、もう一度お試しください。",
    lines_heading: "ツールの出力",
    download: "{name} を保存（{size}）",
    footer: "brovik と tesmar　バージョン",
    explain_mismatch:
      "8人分のデータが、ツールの想定する値になっていません。このイメージは修正済みか、" +
      "ゲームのディスクではありません。",
    explain_modify: "ステータスデータを修正できなかったので（上の行を参照）、何も変更していません。",
    explain_read_sector:
      "イメージのこのディスクにはステータスデータがありません。ゲームの別のディスクと" +
      "思われるので、ほかのディスクを選んでもう一度お試しください。",
    explain_index:
      "イメージにこの番号のディスクはありません。D88 イメージではないか、壊れている" +
      "可能性があります。",
    explain_unsupported:
      "ファイルの大きさが3種類の XDF イメージのどれとも違います。D88 イメージなら、" +
      "brovik を選んでください。",
    explain_no_newgame:
      "イメージのルートフォルダーに newgame.x がありません。キャラクターデータの入った" +
      "ゲームのディスクではないので、ゲームの別のディスクでお試しください。",
    explain_size_error:
      "ゲームファイルの大きさが、ツールの知っている大きさと違います。別のバージョンの" +
      "ゲームのもので、修正できません。",
    explain_size_mismatch:
      "ゲームファイルの大きさが想定と違います。ツールは処理を続けましたが、この後で" +
      "失敗するかもしれません。",
    explain_cluster:
      "イメージのファイルアロケーションテーブルが壊れています（ファイルのクラスターの" +
      "つながりが途切れているか、輪になっています）。ディスクからイメージを作り直して" +
      "お試しください。",
    explain_cluster_sector:
      "イメージのファイルアロケーションテーブルが壊れています。ディスクからイメージを" +
      "作り直してください。",
    explain_short:
      "ファイルの末尾がディスク1枚分に足りないので、読み飛ばしました。イメージに目的の" +
      "ディスクが入っていれば問題ありません。",
    explain_not_d88:
      "正しい D88 イメージではないか、壊れています。XDF イメージなら、tesmar を選んで" +
      "ください。",
    explain_read_image:
      "このツールの扱う形式のイメージとして読み込めませんでした（上の行を参照）。" +
      "ファイルとツールの選択が正しいか確かめてください。",
    explain_write_image: "修正したイメージを作れませんでした（上の行を参照）。何も保存していません。",
    explain_too_large:
      "修正したイメージが D88 ファイルの最大の大きさを超えるため、書き出しませんでした" +
      "（トラックの表の複数の欄が同じデータを指していて、書き出すとその欄の数だけ" +
      "繰り返されるためです）。",
    explain_memory:
      "ブラウザーのメモリーが足りなくなりました。ほかのタブやウィンドウを閉じて、もう一度" +
      "お試しください。",
    explain_read_data: "正しい D88 イメージではないか（上の行を参照）、壊れています。",
    explain_read_error:
      "ファイルを最後まで読み込めませんでした。空のファイルか、読み込み中に変更されました。",
  },
};

// Fills "{name}" markers of a text from `values`.
function fillText(text, values) {
  return text.replace(/\{(\w+)\}/g, (marker, name) =>
    Object.prototype.hasOwnProperty.call(values || {}, name) ? String(values[name]) : marker
  );
}

// The page's language from the browser's preferred ones: Japanese when it
// comes before English, English otherwise.
function preferredLanguage(languages) {
  for (const tag of languages || []) {
    const primary = String(tag).toLowerCase().split("-")[0];
    if (primary === "ja") return "ja";
    if (primary === "en") return "en";
  }
  return "en";
}

if (typeof module === "object" && module.exports) {
  module.exports = { texts, fillText, preferredLanguage };
}
