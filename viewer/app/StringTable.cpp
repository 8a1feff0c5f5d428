/*
 * Holds the interface's texts in three languages and finds them by id. Each entry of kTexts covers
 * three consecutive ids, one per language, and the entries stay in ascending order with gaps of at
 * least three; a compile-time check enforces both. fnFindTableString binary-searches for the entry
 * whose id is the largest not above the one asked for, then picks the language from the offset.
 * fnGetTableIds lists the entries' first ids in table order.
 */
#include "app/StringTable.h"

#include <algorithm>
#include <array>

namespace {

// One table entry: m_nId is the English text's id, and the two Chinese texts answer m_nId + 1 and
// m_nId + 2.
struct CqTextTriple {
  int m_nId;
  const char16_t* m_strEnglish;
  const char16_t* m_strTraditional;
  const char16_t* m_strSimplified;
};

// Expands to the three texts of a service error, with the code placed between literals by adjacent
// string-literal concatenation. The result fills the last three fields of an entry, after its id.
#define TAMSO_SERVICE_ERROR(code)                                                                  \
  u"System error. Error code: " code u". \n Please try again later, or contact your sales agency.", \
      u"系統錯誤。錯誤代碼：" code u"。\n 請稍後再試，或聯絡您的經銷商。",                         \
      u"系统错误。错误代码：" code u"。\n 请稍后再试，或联系您的经销商。"

// In id order; the lookup is a binary search.
constexpr CqTextTriple kTexts[] = {
    {117, u"Tamso Viewer \nVersion", u"Tamso 閱讀器 \n版本", u"Tamso 阅读器 \n版本"},
    {120, u"OK", u"確定", u"确定"},
    {153, u"Files(*.swf;*.jpg)|*.swf;*.jpg||", u"檔案(*.swf;*.jpg)|*.swf;*.jpg||", u"文件(*.swf;*.jpg)|*.swf;*.jpg||"},
    {157, u"Option", u"選項", u"选项"},
    {160, u"Please change the skin in open state!", u"請在開啟狀態下更換外觀！", u"请在打开状态下更换外观！"},
    {163, u"Prepare", u"準備", u"准备"},
    {169, u"Download", u"下載", u"下载"},
    {172, u"Pause", u"暫停", u"暂停"},
    {175, u"Complete", u"完成", u"完成"},
    {178, u"About Tamso", u"關於 Tamso", u"关于 Tamso"},
    {184, u"Please install flash player first!", u"請先安裝 Flash Player！", u"请先安装 Flash Player！"},
    {187, u"Do you want to upgrade the TamsoViewer?", u"您要升級 TamsoViewer 嗎？", u"您要升级 TamsoViewer 吗？"},
    {190, u"Upgrade!", u"升級！", u"升级！"},
    {199, u"Wait", u"等待", u"等待"},
    {202, u"Sorry! The file is incorrect! Please download it again!", u"抱歉！檔案不正確！請重新下載！",
     u"抱歉！文件不正确！请重新下载！"},
    {205, u"Sorry! The setup is incorrect! The reader will lose some information!",
     u"抱歉！設定不正確！閱讀器將遺失部分資料！", u"抱歉！设置不正确！阅读器将丢失部分数据！"},
    {208, u"Sorry! Your reader data could not be saved!", u"抱歉！無法儲存您的閱讀器資料！",
     u"抱歉！无法保存您的阅读器数据！"},
    {225, u"Export Success", u"匯出成功", u"导出成功"},
    {228, u"No Voice File", u"沒有語音檔", u"没有语音文件"},
    {231, u"Cover", u"封面", u"封面"},
    {234, u"Page ", u"第 ", u"第 "},
    {237, u" ", u" 頁", u" 页"},
    {243, u" : is not correct tamso file", u" ：不是正確的 Tamso 檔案", u" ：不是正确的 Tamso 文件"},
    {246, u"Connection error", u"連線錯誤", u"连接错误"},
    {249, u" : the file already exist. do you want to replace?", u" ：檔案已存在，您要取代它嗎？",
     u" ：文件已存在，您要替换它吗？"},
    {255, u"Please install the latest version of the Flash Player n otherwise some features may not normal",
     u"請安裝最新版本的 Flash Player，否則部分功能可能無法正常使用",
     u"请安装最新版本的 Flash Player，否则部分功能可能无法正常使用"},
    {258, u"Please check whether the network connection\nor turn off your firewall and try again",
     u"請檢查網路連線\n或關閉防火牆後再試一次", u"请检查网络连接\n或关闭防火墙后再试一次"},
    {270, u"Not this book", u"不是這本書", u"不是这本书"},
    {273, u"Book not the same", u"書籍不相同", u"书籍不相同"},
    {276, u"Import Success", u"匯入成功", u"导入成功"},
    {279, u"Version error", u"版本錯誤", u"版本错误"},
    {282, u"Eraser", u"橡皮擦", u"橡皮擦"},
    {285, u"Copyright (C) Vellora. All rights reserved.", u"Copyright (C) Vellora。版權所有。",
     u"Copyright (C) Vellora。版权所有。"},
    {297, TAMSO_SERVICE_ERROR(u"0003")},
    {300, TAMSO_SERVICE_ERROR(u"0004")},
    {303, TAMSO_SERVICE_ERROR(u"0005")},
    {306, u"A new version of Tamso Viewer is available now. \n Please re-start the Tamso Viewer to upgrade.",
     u"Tamso 閱讀器已有新版本。\n 請重新啟動 Tamso 閱讀器以進行升級。",
     u"Tamso 阅读器已有新版本。\n 请重新启动 Tamso 阅读器以进行升级。"},
    {309, TAMSO_SERVICE_ERROR(u"9000")},
    {312, TAMSO_SERVICE_ERROR(u"9001")},
    {315, TAMSO_SERVICE_ERROR(u"9002")},
    {318, TAMSO_SERVICE_ERROR(u"9900")},
    {321, TAMSO_SERVICE_ERROR(u"9003")},
    {324, TAMSO_SERVICE_ERROR(u"0007")},
    {330, u"Single Page View", u"單頁檢視", u"单页视图"},
    {333, u"Double Page View", u"雙頁檢視", u"双页视图"},
    {336, u"Click to Reading", u"點選開始閱讀", u"点击开始阅读"},
    {339, u"Quick Flip", u"快速翻頁", u"快速翻页"},
    {342, u"Cancel fullscreen", u"取消全螢幕", u"取消全屏"},
    {345, u"Thumbnail view", u"縮圖檢視", u"缩略图视图"},
    {348, u"List view", u"清單檢視", u"列表视图"},
    {351, u"Record sound", u"錄音", u"录音"},
    {354, u"Play voice", u"播放語音", u"播放语音"},
    {357, u"Cancel vioce", u"取消語音", u"取消语音"},
    {360, u"Help", u"說明", u"帮助"},
    {363, u"Help", u"說明", u"帮助"},
    {369, u"Play text to speech", u"播放文字轉語音", u"播放文字转语音"},
    {372, u"Stop text to speech", u"停止文字轉語音", u"停止文字转语音"},
    {375, u"New file storing", u"新檔案儲存中", u"新文件保存中"},
    {378,
     u"The Guest account you are currently using is unable to access secure data, Tamso Viewer could not display "
     u"your contents correctly.\n\nPlease switch to another accout with proper rights and try again, or contact your "
     u"system manager.",
     u"您目前使用的訪客帳戶無法存取安全資料，Tamso 閱讀器無法正確顯示您的內容。\n\n請切換至具有適當權限的其他帳戶後再試"
     u"一次，或聯絡您的系統管理員。",
     u"您当前使用的访客账户无法访问安全数据，Tamso 阅读器无法正确显示您的内容。\n\n请切换到具有适当权限的其他账户后再试"
     u"一次，或联系您的系统管理员。"},
    {381, u"Not correct epub format", u"不是正確的 EPUB 格式", u"不是正确的 EPUB 格式"},
    {416, u"Highlighter", u"螢光筆", u"荧光笔"},
    {419, u"Text Horizontal", u"文字橫排", u"文字横排"},
    {422, u"Text Vertical", u"文字直排", u"文字竖排"},
    {425, u"Font size +", u"字型放大", u"字体放大"},
    {428, u"Font Size -", u"字型縮小", u"字体缩小"},
    {431, u"Progress", u"進度", u"进度"},
    {437, u"Can't copy file.", u"無法複製檔案。", u"无法复制文件。"},
    {440, u"Send to eReader", u"傳送至電子書閱讀器", u"发送到电子书阅读器"},
    {443, u"Success", u"成功", u"成功"},
    {446, u"Close", u"關閉", u"关闭"},
    {449, u"Minimize", u"最小化", u"最小化"},
    {452, u"Maximum", u"最大化", u"最大化"},
    {455, u"Classifying", u"分類中", u"分类中"},
    {458, u" : this book's files would replace another book's files", u" ：這本書的檔案會取代另一本書的檔案",
     u" ：这本书的文件会取代另一本书的文件"},
    {1000, u"Contents", u"目錄", u"目录"},
    {1003, u"Remark Manager", u"註記管理", u"注记管理"},
    {1006, u"Search Results", u"搜尋結果", u"搜索结果"},
    {1009, u"Library", u"書櫃", u"书柜"},
    {1012, u"Read", u"閱讀", u"阅读"},
    {1015, u"Remark", u"註記", u"注记"},
    {1018, u"Note", u"便條", u"便条"},
    {1021, u"Free Hand", u"手繪", u"手绘"},
    {1024, u"Highlighter", u"螢光筆", u"荧光笔"},
    {1027, u"Color Picker", u"選色器", u"选色器"},
    {1030, u"Previous Page", u"上一頁", u"上一页"},
    {1033, u"Next Page", u"下一頁", u"下一页"},
    {1036, u"Auto Flip", u"自動翻頁", u"自动翻页"},
    {1039, u"Stop Auto Flip", u"停止自動翻頁", u"停止自动翻页"},
    {1042, u"Show Whole Page", u"顯示整頁", u"显示整页"},
    {1045, u"Fit Width", u"符合寬度", u"适合宽度"},
    {1048, u"Fit Height", u"符合高度", u"适合高度"},
    {1051, u"Full Screen", u"全螢幕", u"全屏"},
    {1057, u"Search", u"搜尋", u"搜索"},
    {1060, u"Dictionary", u"字典", u"词典"},
    {32777, u"The book has been in the bookshelf! Do you want to read it?", u"這本書已在書櫃中！您要閱讀它嗎？",
     u"这本书已在书柜中！您要阅读它吗？"},
};

#undef TAMSO_SERVICE_ERROR

// Each id must be at least 3 above the one before it. This keeps the order that std::upper_bound
// needs, and keeps any two entries' three ids from overlapping. For example, 117 followed by 120
// passes, because 117 + 3 is not above 120; 117 followed by 119 would fail.
constexpr bool fnIsSorted() {
  for (size_t i = 1; i < std::size(kTexts); ++i)
    if (kTexts[i - 1].m_nId + 3 > kTexts[i].m_nId) return false;
  return true;
}
// A misordered entry, or one closer than three ids, stops the build instead of silently giving
// wrong lookups.
static_assert(fnIsSorted(), "the string table is in id order and its triples do not overlap");

}  // namespace

// Ids in the gaps between entries, and ids more than two past the last entry (32777), come back
// empty through the default case.
std::u16string_view fnFindTableString(int id) {
  // The triple whose English id is the largest not above `id`.
  auto it = std::upper_bound(std::begin(kTexts), std::end(kTexts), id,
                             [](int value, const CqTextTriple& t) { return value < t.m_nId; });
  // The id is below the first entry's id (117), so no entry can hold it.
  if (it == std::begin(kTexts)) return {};
  --it;
  // The offset is never negative, because the entry's id is not above `id`. For example, id 122
  // makes upper_bound stop at entry 153; stepping back gives entry 120, offset 2, and the
  // Simplified text. Id 124 gives offset 4 and nothing.
  switch (id - it->m_nId) {
    case 0: return it->m_strEnglish;
    case 1: return it->m_strTraditional;
    case 2: return it->m_strSimplified;
    // A default-constructed view, so its data pointer is null and its size is 0.
    default: return {};
  }
}

std::vector<int> fnGetTableIds() {
  std::vector<int> ids;
  // Only the English id of each entry goes in; the +1 and +2 ids are implied. Identical texts
  // under different ids, such as 360 and 363, each appear.
  for (const CqTextTriple& t : kTexts) ids.push_back(t.m_nId);
  return ids;
}
