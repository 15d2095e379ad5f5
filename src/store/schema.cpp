#include "store/schema.h"

namespace kelvara::store {

// Ids compared with bare numbers are INTEGER; the image tables' Status is numeric
// because the pending-image query compares it with a bare 0; every other status is a
// one-digit text. All text uses the binary collation so ids and names match exactly.
// Each index serves a lookup the program makes per item (the article list looks up every
// new article's file name, the image pass the pending rows); without one, that scan grows
// with the table.
const char* archiveSchemaSql()
{
    return R"sql(
CREATE TABLE T_user (
  UserID TEXT, UserPWD TEXT, path TEXT, NowStatus TEXT, isRemeberPwd TEXT, salt TEXT,
  usercode TEXT, UserIDReal TEXT, UserKey TEXT);
CREATE INDEX T_user_UserID ON T_user (UserID);
CREATE INDEX T_user_UserIDReal ON T_user (UserIDReal);

CREATE TABLE T_Article (
  ArticleId INTEGER, UserId TEXT, Title TEXT, CreateDate TEXT, Status TEXT, FileName TEXT,
  StatusCN TEXT, ArtType TEXT, UserIDReal TEXT, Abstract TEXT, savetime TEXT);
CREATE INDEX T_Article_ArticleId ON T_Article (ArticleId);
CREATE INDEX T_Article_UserIDReal ON T_Article (UserIDReal, Status);
CREATE INDEX T_Article_FileName ON T_Article (FileName);

CREATE TABLE T_ArticleCategory (
  ArticleID INTEGER, CategoryID INTEGER, UserID TEXT, UserIDReal TEXT);
CREATE INDEX T_ArticleCategory_Pair ON T_ArticleCategory (ArticleID, CategoryID);
CREATE INDEX T_ArticleCategory_UserIDReal ON T_ArticleCategory (UserIDReal);

CREATE TABLE T_Category (
  categoryID TEXT, UserID TEXT, ParentCategoryID TEXT, CategoryName TEXT, Description TEXT,
  sortdate TEXT, UserIDReal TEXT);
CREATE INDEX T_Category_UserIDReal ON T_Category (UserIDReal);

CREATE TABLE T_Category_Essay (
  categoryID TEXT, UserID TEXT, ParentCategoryID TEXT, CategoryName TEXT, Description TEXT,
  sortdate TEXT, UserIDReal TEXT);
CREATE INDEX T_Category_Essay_UserIDReal ON T_Category_Essay (UserIDReal);

CREATE TABLE T_Catetory_Diary (
  categoryID TEXT, UserID TEXT, ParentCategoryID TEXT, CategoryName TEXT, Description TEXT,
  sortdate TEXT, UserIDReal TEXT);
CREATE INDEX T_Catetory_Diary_UserIDReal ON T_Catetory_Diary (UserIDReal);

CREATE TABLE T_Essay (
  EssayID TEXT, UserId TEXT, Content TEXT, CreateDate TEXT, Status TEXT, FileName TEXT,
  StatusCN TEXT, UserIDReal TEXT);
CREATE INDEX T_Essay_EssayID ON T_Essay (EssayID);
CREATE INDEX T_Essay_UserIDReal ON T_Essay (UserIDReal);

CREATE TABLE T_Diary (
  DiaryID TEXT, UserId TEXT, Content TEXT, CreateDate TEXT, Status TEXT, FileName TEXT,
  StatusCN TEXT, UserIDReal TEXT);
CREATE INDEX T_Diary_DiaryID ON T_Diary (DiaryID);
CREATE INDEX T_Diary_UserIDReal ON T_Diary (UserIDReal);

CREATE TABLE T_EssayCategory (
  EssayID INTEGER, CategoryID INTEGER, UserID TEXT, UserIDReal TEXT);
CREATE INDEX T_EssayCategory_Pair ON T_EssayCategory (EssayID, CategoryID);
CREATE INDEX T_EssayCategory_UserIDReal ON T_EssayCategory (UserIDReal);

CREATE TABLE T_DiaryCategory (
  DiaryID INTEGER, CategoryID INTEGER, UserID TEXT, UserIDReal TEXT);
CREATE INDEX T_DiaryCategory_Pair ON T_DiaryCategory (DiaryID, CategoryID);
CREATE INDEX T_DiaryCategory_UserIDReal ON T_DiaryCategory (UserIDReal);

CREATE TABLE T_EssayImages (
  EssayID INTEGER, UserId TEXT, CreateDate TEXT, ImageUrl TEXT, FileName TEXT, StatusCN TEXT,
  Status INTEGER, UserIDReal TEXT);
CREATE INDEX T_EssayImages_Pending ON T_EssayImages (Status, UserIDReal);
CREATE INDEX T_EssayImages_Item ON T_EssayImages (EssayID, ImageUrl);
CREATE INDEX T_EssayImages_UserIDReal ON T_EssayImages (UserIDReal);

CREATE TABLE T_DiaryImages (
  DiaryID INTEGER, UserId TEXT, CreateDate TEXT, ImageUrl TEXT, FileName TEXT, StatusCN TEXT,
  Status INTEGER, UserIDReal TEXT);
CREATE INDEX T_DiaryImages_Pending ON T_DiaryImages (Status, UserIDReal);
CREATE INDEX T_DiaryImages_Item ON T_DiaryImages (DiaryID, ImageUrl);
CREATE INDEX T_DiaryImages_UserIDReal ON T_DiaryImages (UserIDReal);

CREATE TABLE DownloadLog (
  lastdownloadTime TEXT, userloginname TEXT, UserIDReal TEXT);
CREATE INDEX DownloadLog_userloginname ON DownloadLog (userloginname);
CREATE INDEX DownloadLog_UserIDReal ON DownloadLog (UserIDReal);
)sql";
}

} // namespace kelvara::store
