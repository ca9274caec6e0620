// Every text of the page, one table per language, each with the same keys.
// "{name}" in a text is filled in by the page. A third language is one more
// table. The tools' own lines are never translated: they are shown as the
// tools print them.
//
// One term for each idea, the same in every text:
//   disk image, image     ディスクイメージ, イメージ   the file a player chooses
//   disk                  ディスク                     one disk of a D88 image, counted from 1
//   status data           ステータスデータ             the eight characters' records: the one
//                                                      name for them, never "character data"
//   correct               修正する                     what the tools do
//   can be corrected      修正可能, 修正できます       the run corrects it
//   corrected already     修正済み                     nothing to do
//   no status data        ステータスデータなし
//   choose                選択する                     a file, a tool, a disk
//   check                 確認する
//   damaged               破損している
//   size                  サイズ
//   computer              パソコン
//   extract               展開する                     the image from an archive
//   game file             ゲームファイル               newgame.x on an XDF image
//   save                  保存する
//   the tool's lines      ツールの出力
// Japanese sentences follow each other without a space; the page joins
// them so. A Japanese line breaks only between words, and never inside the
// words of `unbroken`, which the page keeps whole.
"use strict";

const unbroken = [
  "ステータスデータ", "ディスクイメージ", "キャラクター", "コマンドライン", "アーカイブ",
  "読み込", "入れ替わ", "作り直", "お試し", "切り替え", "書き出", "拡張子", "確認", "修正",
  "ディスク", "イメージ", "ファイル", "ブラウザー", "XDF", "D88", "HDM", "DIM",
];

const texts = {
  en: {
    language_name: "English",
    language_label: "Language",
    page_title: "brovik and tesmar: correct the characters' status data in a disk image",
    heading: "Correct the characters' status data in a disk image",
    intro:
      "The game swapped the dexterity and intelligence of eight characters. brovik (for D88 " +
      "images) and tesmar (for XDF images) check the eight records and, when every one holds " +
      "the values they expect, give you a corrected copy of the whole image. A ZIP or gzip " +
      "file holding the image is taken as it is.",
    privacy_strong: "Your image stays on this computer:",
    privacy_rest: " the page works offline and sends nothing anywhere.",
    choose_heading: "1. Choose the disk image",
    choose_disk: "Disk image file (D88, XDF, HDM or DIM)",
    file_one_at_a_time: "The page takes one file at a time: it took {name} alone.",
    entry_legend: "Disk image in the archive",
    drop_hint: "You can also drop the file anywhere on this page.",
    file_info: "{name}, {size}.",
    file_reading: "{name}, {size}: reading…",
    size_bytes: "{count} bytes",
    size_byte: "1 byte",
    size_megabytes: "{count} MB",
    settings_heading: "2. Check the settings",
    tool_legend: "Tool",
    tool_brovik: "brovik, for D88 images",
    tool_tesmar: "tesmar, for XDF, HDM and DIM images",
    reason_xdf:
      "It reads as an XDF image (.xdf, or a .hdm, the same image under another ending), so " +
      "tesmar is chosen. You can switch.",
    reason_dim:
      "It is a DIM image, so tesmar is chosen: it corrects the disk in the DIM image and gives " +
      "a DIM image back. You can switch.",
    reason_d88: "It reads as a D88 image, so brovik is chosen. You can switch.",
    disk_legend: "Disk to correct",
    disk_hint: "On the command line, brovik takes a disk by the option beside it: -i 0 is disk 1.",
    disk_label: "Disk {number}: {name} ({media})",
    no_name: "(no name)",
    state_corrects: "can be corrected",
    state_corrected: "corrected already",
    state_no_status: "no status data",
    state_too_large: "too large to correct",
    verdict_too_large:
      "{name} is larger than this page can take in a browser ({limit} at most). A disk image " +
      "of the game is far smaller: check that you chose the right file. For a file this " +
      "large, use the command-line tools.",
    verdict_changed:
      "{name} has changed, moved or gone since it was chosen, so the page does not use it: " +
      "choose it again.",
    verdict_archive_damaged:
      "The disk image in {name} does not come out whole: the archive is damaged. Make it " +
      "again, or choose the disk image itself.",
    verdict_archive_choose: "This {archive} file holds several disk images: choose one below.",
    verdict_empty:
      "This file is empty (0 bytes), so it holds no disk image. Choose the image file itself.",
    verdict_archive:
      "This file is a {archive} archive, not a disk image. Extract the disk image from it " +
      "first, then choose the extracted disk image (D88, XDF, HDM or DIM).",
    verdict_dim_other_disk:
      "This file is a DIM image of a {media} disk: it holds another kind of disk than the " +
      "game's, which tesmar cannot read. Check that you chose the image of the game's disk.",
    verdict_dim_damaged:
      "This file begins as a DIM image, but the rest of it does not match its header: it is " +
      "damaged. Make a fresh image of the disk and try that.",
    verdict_not_image:
      "This file is not a disk image, or it is damaged: brovik cannot read it as a D88 " +
      "image, and its size matches none of the XDF image sizes. Check that you chose the image " +
      "file itself.",
    verdict_corrects: "The image can be corrected: press “Correct the image”.",
    verdict_corrects_chosen:
      "Disk {number} can be corrected, so it is chosen for you: press “Correct the image”.",
    verdict_done: "Corrected: save the new file under “3. Result”.",
    verdict_other_image: "Try the image of another disk of the game.",
    verdict_corrects_disk: "Disk {number} can be corrected: press “Correct the image”.",
    verdict_corrected: "This image is corrected already. There is nothing to do: use it as it is.",
    verdict_corrected_disk: "Disk {number} is corrected already: there is nothing to do for it.",
    verdict_corrected_elsewhere:
      "Disk {number} is corrected already, so there is nothing to do for this image.",
    verdict_other_disk: "Disk {number} can be corrected.",
    verdict_output_too_large:
      "The corrected image would be too large: it would pass the largest size a D88 file can " +
      "have, so it cannot be made.",
    verdict_no_status:
      "No disk of this image holds the status data: it is probably not the game's image.",
    verdict_other_tool:
      "{tool} cannot read this file. It looks like an image for {other}: choose {other}.",
    choose_other_disk: "Choose disk {number}",
    check_lines: "What {command} prints for this file",
    run_button: "Correct the image",
    busy_reading: "Reading the image…",
    busy_running: "Correcting {name} with {tool}…",
    progress_label: "Progress",
    result_heading: "3. Result",
    summary_success:
      "The image is corrected. Save the new file below; your own file stays as it was.",
    summary_failed: "Nothing was corrected, so there is nothing to save.",
    summary_browser_failure:
      "The page stopped in this browser before the end. Reload the page and try again.",
    advice_other_disk: "This disk holds no status data.",
    advice_other_values:
      "The status data holds other values than the tools expect, so it cannot be corrected.",
    advice_not_image:
      "This file is not a disk image of the game, or it is damaged. Check that you chose the " +
      "right file.",
    advice_xdf_tool:
      "This file is not an XDF image: its size matches none of the XDF image sizes. If it is " +
      "a D88 image, choose brovik.",
    advice_not_game:
      "This XDF image has no game file newgame.x, so it is not the game's disk with the " +
      "status data. Try another disk of the game.",
    advice_version: "This image holds another version of the game, which cannot be corrected.",
    advice_damaged: "The image is damaged. Make a fresh image of the disk and try that.",
    advice_memory: "The browser ran out of memory. Close other tabs or windows and try again.",
    advice_too_large:
      "The corrected image would exceed the largest size a D88 file can have, so none was made.",
    advice_lines: "For details, see the tool's lines below.",
    lines_heading: "What the tool printed",
    download: "Save {name} ({size})",
    footer: "brovik and tesmar, version",
    explain_mismatch:
      "The status data does not hold the values the tools expect: this image is corrected " +
      "already, or it is not the game's disk.",
    explain_modify: "Nothing was changed, because the status data could not be corrected (see above).",
    explain_read_sector:
      "This disk of the image does not hold the status data: it is probably another disk of " +
      "the game.",
    explain_index:
      "The image holds no disk with this number: it may not be a D88 image at all, or it is " +
      "damaged.",
    explain_unsupported:
      "The file's size matches none of the three XDF image sizes, so tesmar cannot read it " +
      "as an XDF image.",
    explain_no_newgame:
      "The image has no file newgame.x in its root folder: it is not the game's disk with the " +
      "status data, so try another disk of the game.",
    explain_size_error:
      "The game file's size differs from the one these tools know: it belongs to another " +
      "version of the game, which cannot be corrected.",
    explain_size_mismatch:
      "The game file has an unexpected size; the tool carried on, but may fail below.",
    explain_cluster:
      "The image's file allocation table is damaged (a file's chain of clusters leads nowhere " +
      "or in a circle); make a fresh image of the disk and try that.",
    explain_cluster_sector:
      "The image's file allocation table is damaged; make a fresh image of the disk.",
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
    page_title: "brovik と tesmar：ディスクイメージのステータスデータ修正",
    heading: "ディスクイメージのステータスデータを修正する",
    intro:
      "このゲームでは、8人のキャラクターの器用さと知力が入れ替わっています。brovik（D88 " +
      "イメージ用）と tesmar（XDF イメージ用）は、8人のステータスデータを確認し、すべてが" +
      "想定どおりの値だったときに、修正したイメージ全体を新しいファイルとして作ります。" +
      "イメージの入った ZIP や gzip のファイルも、そのまま選択できます。",
    privacy_strong: "イメージはこのパソコンの外に出ません。",
    privacy_rest: "このページはオフラインで動作し、データをどこにも送信しません。",
    choose_heading: "1. ディスクイメージを選択する",
    choose_disk: "ディスクイメージのファイル（D88、XDF、HDM または DIM）",
    file_one_at_a_time: "ファイルは1つずつ選択します。{name} だけを選択しました。",
    entry_legend: "アーカイブの中のディスクイメージ",
    drop_hint: "ファイルをこのページにドロップしても選択できます。",
    file_info: "{name}（{size}）",
    file_reading: "{name}（{size}）を読み込んでいます…",
    size_bytes: "{count} バイト",
    size_byte: "1 バイト",
    size_megabytes: "{count} MB",
    settings_heading: "2. 設定を確認する",
    tool_legend: "ツール",
    tool_brovik: "brovik（D88 イメージ用）",
    tool_tesmar: "tesmar（XDF、HDM、DIM イメージ用）",
    reason_xdf:
      "XDF イメージ（.xdf、または拡張子が違うだけの .hdm）として読み込めるため、tesmar を" +
      "選択しました。" +
      "必要に応じて切り替えられます。",
    reason_dim:
      "DIM イメージなので、tesmar を選択しました。DIM イメージの中のディスクを修正し、" +
      "DIM イメージのまま返します。必要に応じて切り替えられます。",
    reason_d88:
      "D88 イメージとして読み込めるため、brovik を選択しました。必要に応じて切り替えられます。",
    disk_legend: "修正するディスク",
    disk_hint:
      "コマンドラインの brovik では、横に書かれたオプションでディスクを指定します" +
      "（-i 0 がディスク1です）。",
    disk_label: "ディスク{number}：{name}（{media}）",
    no_name: "（名前なし）",
    state_corrects: "修正可能",
    state_corrected: "修正済み",
    state_no_status: "ステータスデータなし",
    state_too_large: "大きすぎて修正不可",
    verdict_too_large:
      "{name} は大きすぎて、ブラウザーのこのページでは扱えません（{limit} まで）。" +
      "ゲームのディスクイメージはずっと小さいので、選択したファイルが正しいか確認して" +
      "ください。これほど大きなファイルには、コマンドラインのツールをお使いください。",
    verdict_changed:
      "{name} は選択した後で変更、移動または削除されたため、使いません。もう一度選択して" +
      "ください。",
    verdict_archive_damaged:
      "{name} の中のディスクイメージを正しく取り出せません。アーカイブが破損しています。" +
      "作り直すか、ディスクイメージそのものを選択してください。",
    verdict_archive_choose:
      "この {archive} ファイルには複数のディスクイメージが入っています。下から1つ選択して" +
      "ください。",
    verdict_empty:
      "このファイルは空（0 バイト）で、ディスクイメージが入っていません。イメージの" +
      "ファイルそのものを選択してください。",
    verdict_archive:
      "このファイルは {archive} 形式のアーカイブで、ディスクイメージではありません。" +
      "先に中のディスクイメージを展開してから、展開したディスクイメージ（D88、XDF、HDM " +
      "または DIM）を選択してください。",
    verdict_dim_other_disk:
      "このファイルは {media} ディスクの DIM イメージです。ゲームのディスクとは別の種類の" +
      "ディスクが入っているため、tesmar では読み込めません。ゲームのディスクのイメージを" +
      "選択したか確認してください。",
    verdict_dim_damaged:
      "このファイルは DIM イメージとして始まっていますが、残りの部分がヘッダーと一致しない" +
      "ため、破損しているようです。ディスクからイメージを作り直して、そちらでお試しください。",
    verdict_not_image:
      "このファイルはディスクイメージではないか、破損しています。brovik では D88 イメージと" +
      "して読み込めず、サイズもどの XDF イメージとも一致しません。選択したファイルが正しいか" +
      "確認してください。",
    verdict_corrects: "このイメージは修正できます。「イメージを修正する」を押してください。",
    verdict_corrects_chosen:
      "修正できるディスク{number}を選択しました。「イメージを修正する」を押してください。",
    verdict_done: "修正しました。新しいファイルは「3. 結果」から保存できます。",
    verdict_other_image: "ゲームの別のディスクのイメージでお試しください。",
    verdict_corrects_disk: "ディスク{number}は修正できます。「イメージを修正する」を押してください。",
    verdict_corrected: "このイメージは修正済みです。このまま使えるので、何もする必要はありません。",
    verdict_corrected_disk: "ディスク{number}は修正済みです。このディスクには何もする必要はありません。",
    verdict_corrected_elsewhere:
      "ディスク{number}は修正済みなので、このイメージには何もする必要はありません。",
    verdict_other_disk: "ディスク{number}は修正できます。",
    verdict_output_too_large:
      "修正したイメージは大きすぎます。D88 ファイルの最大サイズを超えるため、作ることが" +
      "できません。",
    verdict_no_status:
      "このイメージには、ステータスデータのあるディスクがありません。ゲームのディスク" +
      "イメージではないようです。",
    verdict_other_tool:
      "{tool} ではこのファイルを読み込めません。{other} 用のイメージのようなので、" +
      "{other} を選択してください。",
    choose_other_disk: "ディスク{number}を選択",
    check_lines: "{command} の出力",
    run_button: "イメージを修正する",
    busy_reading: "イメージを読み込んでいます…",
    busy_running: "{tool} で {name} を修正しています…",
    progress_label: "進行状況",
    result_heading: "3. 結果",
    summary_success:
      "イメージを修正しました。下のリンクから新しいファイルを保存してください。元の" +
      "ファイルは変更されていません。",
    summary_failed: "イメージは変更されていないため、保存するファイルはありません。",
    summary_browser_failure:
      "このブラウザーでは、ページが途中で止まりました。ページを読み込み直して、もう一度" +
      "お試しください。",
    advice_other_disk: "このディスクにはステータスデータがありません。",
    advice_other_values: "ステータスデータが想定と異なるため、修正できません。",
    advice_not_image:
      "このファイルはゲームのディスクイメージではないか、破損しています。選択した" +
      "ファイルが正しいか確認してください。",
    advice_xdf_tool:
      "このファイルは XDF イメージではありません（サイズがどの XDF イメージとも一致" +
      "しません）。D88 イメージなら brovik を選択してください。",
    advice_not_game:
      "この XDF イメージにはゲームファイル newgame.x がありません。ステータスデータの" +
      "入ったゲームのディスクではないので、ゲームの別のディスクでお試しください。",
    advice_version: "このイメージには別のバージョンのゲームが入っていて、修正できません。",
    advice_damaged: "イメージが破損しています。ディスクからイメージを作り直して、そちらでお試しください。",
    advice_memory: "ブラウザーのメモリーが足りなくなりました。ほかのタブやウィンドウを閉じて、もう一度お試しください。",
    advice_too_large:
      "修正したイメージが D88 ファイルの最大サイズを超えてしまうため、作りませんでした。",
    advice_lines: "詳しくは、下のツールの出力をご覧ください。",
    lines_heading: "ツールの出力",
    download: "{name} を保存（{size}）",
    footer: "brovik と tesmar　バージョン",
    explain_mismatch:
      "ステータスデータが想定と異なります。このイメージは修正済みか、ゲームのディスクでは" +
      "ありません。",
    explain_modify: "ステータスデータを修正できなかったので（上の行を参照）、何も変更していません。",
    explain_read_sector:
      "イメージのこのディスクにはステータスデータがありません。ゲームの別のディスクと" +
      "思われます。",
    explain_index:
      "イメージにこの番号のディスクはありません。D88 イメージではないか、破損している" +
      "可能性があります。",
    explain_unsupported:
      "ファイルサイズが3種類の XDF イメージのどれとも一致しないため、tesmar では XDF " +
      "イメージとして読み込めません。",
    explain_no_newgame:
      "イメージのルートフォルダーに newgame.x がありません。ステータスデータの入った" +
      "ゲームのディスクではないので、ゲームの別のディスクでお試しください。",
    explain_size_error:
      "ゲームファイルのサイズが、このツールが対応しているサイズと異なります。別の" +
      "バージョンのゲームのもので、修正できません。",
    explain_size_mismatch:
      "ゲームファイルのサイズが想定と異なります。ツールは処理を続けましたが、この後で" +
      "失敗するかもしれません。",
    explain_cluster:
      "イメージのファイルアロケーションテーブルが破損しています（ファイルのクラスターの" +
      "つながりが途切れているか、輪になっています）。ディスクからイメージを作り直して" +
      "お試しください。",
    explain_cluster_sector:
      "イメージのファイルアロケーションテーブルが破損しています。ディスクからイメージを" +
      "作り直してください。",
    explain_short:
      "ファイルの末尾がディスク1枚分に足りないので、読み飛ばしました。イメージに目的の" +
      "ディスクが入っていれば問題ありません。",
    explain_not_d88:
      "このファイルは D88 イメージではないか、破損しています。XDF イメージなら、tesmar を" +
      "選択してください。",
    explain_read_image:
      "このツールの扱う形式のイメージとして読み込めませんでした（上の行を参照）。" +
      "ファイルとツールの選択が正しいか確認してください。",
    explain_write_image: "修正したイメージを作れませんでした（上の行を参照）。何も保存していません。",
    explain_too_large:
      "修正したイメージが D88 ファイルの最大サイズを超えるため、書き出しませんでした" +
      "（トラックの表の複数の欄が同じデータを指していて、書き出すとその欄の数だけ" +
      "繰り返されるためです）。",
    explain_memory:
      "ブラウザーのメモリーが足りなくなりました。ほかのタブやウィンドウを閉じて、もう一度" +
      "お試しください。",
    explain_read_data: "このファイルは D88 イメージではないか（上の行を参照）、破損しています。",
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

// Sentences as one text: a space after a sentence, none after one that
// ends in a Japanese full stop or another full-width mark.
function joinSentences(sentences) {
  return sentences.reduce((joined, sentence) => {
    if (joined === "") return sentence;
    return joined + (/[\u3000-\u9fff\uff00-\uffef]$/.test(joined) ? "" : " ") + sentence;
  }, "");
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
  module.exports = { texts, unbroken, fillText, joinSentences, preferredLanguage };
}
